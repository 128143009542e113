// The page's modules import one another without a cycle: a module in a cycle may run before what it
// imports has, and reads its exports while they are still unset. The program's headers include one
// another without a cycle too: the build keeps each folder from including a higher one, and within a
// folder a cycle would let one header compile or not depending on which was included first.
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { repoRoot } from '../e2e/harness.mjs';

const web = path.join(repoRoot, 'assets/web');
const src = path.join(repoRoot, 'src');

// Each module's own imports: `import … from`, `export … from`, `import '…'` and `import('…')`.
function importGraph() {
  const graph = new Map();
  for (const name of readdirSync(web).filter((file) => file.endsWith('.js'))) {
    const text = readFileSync(path.join(web, name), 'utf8');
    const targets = [...text.matchAll(/\b(?:from|import)\s*\(?\s*'\.\/([^']+)'/g)].map((m) => m[1]);
    graph.set(name, [...new Set(targets)]);
  }
  return graph;
}

// Each source file's own includes of the program's files ("folder/name.h"), by path below src/.
function includeGraph() {
  const graph = new Map();
  for (const name of readdirSync(src, { recursive: true }).filter((file) => /\.(?:h|cpp)$/.test(file))) {
    const text = readFileSync(path.join(src, name), 'utf8');
    const targets = [...text.matchAll(/^\s*#\s*include\s+"([^"]+)"/gm)].map((m) => m[1]);
    graph.set(name.split(path.sep).join('/'), [...new Set(targets)]);
  }
  return graph;
}

// Every cycle a depth-first walk meets, as the chain of modules that closes it.
function cycles(graph) {
  const found = [];
  const done = new Set();
  const walk = (name, chain) => {
    if (chain.includes(name)) {
      found.push([...chain.slice(chain.indexOf(name)), name].join(' → '));
      return;
    }
    if (done.has(name)) return;
    for (const target of graph.get(name) ?? []) walk(target, [...chain, name]);
    done.add(name);
  };
  for (const name of graph.keys()) walk(name, []);
  return found;
}

test('every module the page imports exists, and no import closes a cycle', () => {
  const graph = importGraph();
  assert.ok(graph.get('app.js').length > 10, 'the imports are read');
  const missing = [...graph].flatMap(([name, targets]) => targets.filter((target) => !existsSync(path.join(web, target))).map((target) => `${name} → ${target}`));
  assert.deepEqual(missing, []);
  assert.deepEqual(cycles(graph), []);
});

test('every header the program includes exists, and no include closes a cycle', () => {
  const graph = includeGraph();
  assert.ok(graph.get('app/main.cpp').length > 5, 'the includes are read');
  const missing = [...graph].flatMap(([name, targets]) => targets.filter((target) => !graph.has(target)).map((target) => `${name} → ${target}`));
  assert.deepEqual(missing, []);
  assert.deepEqual(cycles(graph), []);
});

test('the cycle search finds a cycle of two and one through three modules', () => {
  const graph = new Map([['a.js', ['b.js']], ['b.js', ['a.js', 'c.js']], ['c.js', ['d.js']], ['d.js', ['b.js']], ['e.js', ['a.js']]]);
  assert.deepEqual(cycles(graph), ['a.js → b.js → a.js', 'b.js → c.js → d.js → b.js']);
  assert.deepEqual(cycles(new Map([['a.js', ['b.js', 'c.js']], ['b.js', ['c.js']], ['c.js', []]])), []);
});
