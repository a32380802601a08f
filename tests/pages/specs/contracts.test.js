// The stub's default answers are the contract files the native command tests check too: each
// must be well formed, and every command a page script calls by name must have one.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { listFiles } from '../harness/csp.js';
import { PAGES_DIR, UI_DIR } from '../harness/server.js';

const CONTRACTS = path.join(PAGES_DIR, 'contracts');
// The setup program's page has a handler of its own, and its contracts a folder of their own.
const SETUP_CONTRACTS = path.join(CONTRACTS, 'setup');
const SETUP_SCRIPT = path.join(UI_DIR, 'setup', 'setup.js');
const jsonIn = (dir) => readdirSync(dir).filter((name) => name.endsWith('.json'));
const files = jsonIn(CONTRACTS);
const setupFiles = jsonIn(SETUP_CONTRACTS);

test('every contract names its command as its file and carries args and result', () => {
  assert.ok(files.length > 0 && setupFiles.length > 0);
  for (const file of [...files, ...setupFiles.map((name) => path.join('setup', name))]) {
    const contract = JSON.parse(readFileSync(path.join(CONTRACTS, file), 'utf8'));
    const name = path.basename(file);
    assert.deepEqual(Object.keys(contract), ['command', 'args', 'result'], name);
    assert.equal(`${contract.command}.json`, name);
    assert.match(contract.command, /^[a-z][a-z0-9_]*$/, name);
    assert.equal(typeof contract.args, 'object', name);
    assert.ok(contract.args !== null && !Array.isArray(contract.args), name);
  }
});

// Scripts also hand command names to helpers (a setter wired to a select, a copy button), so
// every quoted name in snake case counts: the scripts quote no other such names.
test('every command the page scripts name has a contract', () => {
  const commandsOf = (list) => new Set(list.map((name) => name.slice(0, -'.json'.length)));
  const client = commandsOf(files);
  const setup = commandsOf(setupFiles);
  const missing = [];
  let named = 0;
  for (const script of listFiles(UI_DIR).filter((f) => f.endsWith('.js'))) {
    const known = script === SETUP_SCRIPT ? setup : client;
    const source = readFileSync(script, 'utf8');
    const called = [...source.matchAll(/\binvoke\(\s*['"]([a-z0-9_]+)['"]/g)];
    const quoted = [...source.matchAll(/['"]([a-z][a-z0-9]*(?:_[a-z0-9]+)+)['"]/g)];
    for (const [, command] of [...called, ...quoted]) {
      named += 1;
      if (!known.has(command)) missing.push(`${path.relative(UI_DIR, script)}: ${command}`);
    }
  }
  assert.ok(named > 0);
  assert.deepEqual(missing, []);
});
