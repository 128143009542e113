// The English dictionary covers every Chinese label the page's files contain.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { repoRoot } from '../e2e/harness.mjs';

const web = path.join(repoRoot, 'assets/web');
const read = (name) => readFileSync(path.join(web, name), 'utf8');
const han = /[\u3400-\u9fff]/;
const dictionary = JSON.parse(read('locales.json'));
const placeholders = (text) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

function pageTexts() {
  const texts = new Set();
  // Elements marked data-no-i18n keep their text in every language.
  const html = read('index.html').replace(/<(\w+)[^>]*data-no-i18n[^>]*>[^<]*<\/\1>/g, '');
  for (const [, text] of html.matchAll(/>([^<]+)</g)) if (han.test(text)) texts.add(text.trim());
  for (const [, text] of html.matchAll(/(?:placeholder|aria-label|title|data-prompt)="([^"]*)"/g)) {
    if (han.test(text)) texts.add(text.trim());
  }
  for (const script of readdirSync(web).filter((name) => name.endsWith('.js'))) {
    for (const [, text] of read(script).matchAll(/'((?:[^'\\\n]|\\.)*)'/g)) {
      // Slash commands are typed as they are in every language.
      if (han.test(text) && !text.startsWith('/')) texts.add(text.trim());
    }
  }
  return texts;
}

test('every Chinese text of the page has an English text with the same placeholders', () => {
  const missing = [];
  const mismatched = [];
  for (const text of pageTexts()) {
    const key = Object.hasOwn(dictionary, text) ? text : text.replace(/^✓ /, '');
    if (!Object.hasOwn(dictionary, key)) missing.push(text);
    else if (placeholders(key).join() !== placeholders(dictionary[key]).join()) mismatched.push(text);
  }
  assert.deepEqual(missing, []);
  assert.deepEqual(mismatched, []);
});

// Message ids: texts the program writes are keyed by a stable id beside their Chinese text.
const messageId = /^(?:error|text)\.[a-z0-9_]+(?:\.[a-z0-9_]+)+$/;

test('the dictionary holds only Chinese sources with English texts', () => {
  for (const [source, english] of Object.entries(dictionary)) {
    if (messageId.test(source)) continue;
    assert.ok(han.test(source), source);
    assert.equal(source, source.trim(), source);
    assert.ok(english.trim() && !han.test(english), `${source} → ${english}`);
    assert.deepEqual(placeholders(english), placeholders(source), source);
  }
});

test('the catalog texts that the tool collection shows have English texts', () => {
  const missing = [];
  for (const name of ['tool-library.json', 'maintenance.json', 'portable-tools.json']) {
    const entries = JSON.parse(readFileSync(path.join(repoRoot, 'assets/catalog', name), 'utf8'));
    for (const entry of entries) {
      for (const key of ['name', 'category', 'description', 'portable_note', 'reason', 'status']) {
        const text = entry[key];
        if (typeof text === 'string' && han.test(text) && !Object.hasOwn(dictionary, text)) missing.push(`${name} ${entry.id}.${key}`);
      }
    }
  }
  assert.deepEqual(missing, []);
});

// The skills dialog shows each skill's title (its heading) and summary (its description) in the
// page's language; the text written for the models stays Chinese.
test('every skill\'s title and summary have English texts', () => {
  const skills = path.join(repoRoot, 'assets/skills');
  const missing = [];
  for (const id of readdirSync(skills)) {
    const text = readFileSync(path.join(skills, id, 'SKILL.md'), 'utf8');
    const description = /^description: (.*)$/m.exec(text)[1].trim();
    const title = /^# (.*)$/m.exec(text)[1].trim();
    for (const source of [title, description]) if (!Object.hasOwn(dictionary, source)) missing.push(`${id}: ${source}`);
  }
  assert.deepEqual(missing, []);
});

// The page shows the registry's own action names, so each needs its English text.
test('every action name of the registry has an English text', () => {
  const table = readFileSync(path.join(repoRoot, 'src/actions/action_table.cpp'), 'utf8');
  const names = [...table.matchAll(/\.name = "([^"]+)"/g)].map((m) => m[1]);
  assert.ok(names.length > 20);
  assert.deepEqual(names.filter((name) => !Object.hasOwn(dictionary, name)), []);
});

// Every id literal in src/, with the Chinese pattern written right after it when there is one.
function sourceIds() {
  const ids = new Map();
  const walk = (folder) => {
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
      const file = path.join(folder, entry.name);
      if (entry.isDirectory()) walk(file);
      else if (/\.(?:cpp|h)$/.test(entry.name)) {
        const text = readFileSync(file, 'utf8');
        for (const [, id, literals] of text.matchAll(/"((?:error|text)\.[a-z0-9_]+(?:\.[a-z0-9_]+)+)"(\s*,\s*(?:"(?:[^"\\]|\\.)*"\s*)+)?/g)) {
          const pattern = literals ? [...literals.matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) => m[1]).join('') : null;
          if (!ids.has(id) || pattern !== null) ids.set(id, pattern);
        }
      }
    }
  };
  walk(path.join(repoRoot, 'src'));
  return ids;
}

test('every message id of the program has an English text, and every id entry a use', () => {
  const ids = sourceIds();
  const entries = Object.keys(dictionary).filter((key) => messageId.test(key));
  // An id may name a family of texts, as a guide plan does with its `.summary` and `.steps`.
  const covers = (id, entry) => entry === id || entry.startsWith(`${id}.`);
  assert.deepEqual([...ids.keys()].filter((id) => !entries.some((entry) => covers(id, entry))), []);
  assert.deepEqual(entries.filter((entry) => ![...ids.keys()].some((id) => covers(id, entry))), []);
  for (const entry of entries) {
    const english = dictionary[entry];
    assert.ok(english.trim() && !han.test(english), `${entry} → ${english}`);
    const pattern = ids.get(entry);
    if (pattern) assert.deepEqual(placeholders(english), placeholders(pattern), entry);
  }
});
