// Every script the program hands to Windows PowerShell, taken from the built program itself, is
// parsed with PowerShell's tree-sitter grammar: a syntax error would otherwise show first on a real
// Windows computer, where its inspection fails on every run.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import path from 'node:path';
import { test } from 'node:test';
import { Language, Parser } from 'web-tree-sitter';

import { binary, isWindows, runTamrik } from './harness.mjs';

const grammar = createRequire(import.meta.url).resolve('tree-sitter-powershell/tree-sitter-powershell.wasm');

// Set up once: setting the grammar's runtime up a second time ended the test process early.
await Parser.init();
const parser = new Parser();
parser.setLanguage(await Language.load(grammar));

// Where the grammar could not read the text: none when the tree has no error, else the ERROR and
// MISSING nodes with their lines (at least one entry whenever the tree has an error).
function syntaxErrors(text) {
  const root = parser.parse(text).rootNode;
  if (!root.hasError) return [];
  const found = [];
  const visit = (node) => {
    if (node.type === 'ERROR' || node.isMissing) {
      found.push(`line ${node.startPosition.row + 1}: ${node.isMissing ? 'missing' : 'unexpected'} ${JSON.stringify(node.text.slice(0, 80))}`);
    }
    for (const child of node.children) if (child.hasError || child.isMissing) visit(child);
  };
  visit(root);
  return found.length > 0 ? found : ['an error the grammar does not place'];
}

async function builtScripts() {
  const executable = path.join(path.dirname(binary), 'fixtures', `powershell_scripts${isWindows ? '.exe' : ''}`);
  const { status, stdout, stderr } = await runTamrik([], { executable });
  assert.equal(status, 0, stderr);
  return JSON.parse(stdout);
}

test('every PowerShell script of the program parses', async () => {
  const scripts = await builtScripts();
  assert.deepEqual(Object.keys(scripts), ['processes.inspect', 'startup.inspect', 'drivers.inspect']);
  for (const [action, text] of Object.entries(scripts)) assert.deepEqual(syntaxErrors(text), [], action);
});

// The check finds real mistakes in these very scripts: a lost brace, an unclosed string, a
// dangling pipe, a parenthesis too few.
test('a syntax error in a script is found', async () => {
  const scripts = await builtScripts();
  const broken = [
    scripts['startup.inspect'].replace("return 'unknown'\n}", "return 'unknown'\n"),
    scripts['processes.inspect'].replace("Expression={$_.Id}}", "Expression={$_.Id}"),
    scripts['drivers.inspect'].replace("-Filter 'DeviceClass=''NET'''", "-Filter 'DeviceClass=''NET''"),
    scripts['drivers.inspect'].replace('| Select-Object -First 100 |', '| Select-Object -First 100 | |'),
    scripts['drivers.inspect'].replace('$(if ($d) { $d.InfName }', '$(if ($d { $d.InfName }'),
  ];
  for (const text of broken) {
    assert.ok(!Object.values(scripts).includes(text), 'each case changes a script');
    assert.notDeepEqual(syntaxErrors(text), [], text.slice(0, 120));
  }
});
