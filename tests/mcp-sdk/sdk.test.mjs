// Drives vesk-mcp through the official MCP TypeScript SDK client, so that what an
// agent host actually sees (the SDK's validation of every answer, its error type
// and codes) is checked end to end against the real binary.
//
// Expected hashes and signatures are never taken from the server's own answers:
// the keys are made here with node:crypto, the signatures are checked here, and
// the logs are read and tampered with straight from the file.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

import {
  CallToolResultSchema,
  EmptyResultSchema,
  ErrorCode,
  InitializeResultSchema,
  LATEST_PROTOCOL_VERSION,
} from '@modelcontextprotocol/sdk/types.js';

import {
  append,
  appendAll,
  assertRpcError,
  assertToolError,
  edit,
  joined,
  logLines,
  pem,
  prefix,
  rawData,
  textOf,
  withServer,
  writeKeyPair,
  writeLines,
} from './support.mjs';

const kProtocolVersion = '2025-06-18';
const kServerInfo = { name: 'vesk', version: '0.3.0' };
const kInstructions =
  "Tarvel audit tools. Use verify_audit_log to check a hash-chained log's integrity, " +
  'append_audit_entry to add a tamper-evident entry, read_audit_log to read entries back after verification, ' +
  'and checkpoint_audit_log to make a checkpoint of a log to keep elsewhere and verify against later.';
const kZeroHash = '0'.repeat(64);
const kUnsigned = 'chain only; log is unsigned';
const kSignedUnchecked = 'chain only; signatures present but unchecked, pass a public key to verify them';
const kWithKey = 'chain + signatures';

describe('lifecycle', () => {
  test('connect hands the SDK the server identity, tools capability and instructions', () =>
    withServer(async ({ client }) => {
      assert.deepEqual(client.getServerVersion(), kServerInfo);
      assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
      assert.equal(client.getInstructions(), kInstructions);
    }));

  test('initialize answers with its own protocol version whatever the client asks for', () =>
    withServer(async ({ client }) => {
      for (const asked of [LATEST_PROTOCOL_VERSION, kProtocolVersion, '2024-11-05', 'not-a-version']) {
        const result = await client.request(
          {
            method: 'initialize',
            params: { protocolVersion: asked, capabilities: {}, clientInfo: { name: 'again', version: '0' } },
          },
          InitializeResultSchema,
        );
        assert.deepEqual(
          result,
          {
            capabilities: { tools: { listChanged: false } },
            instructions: kInstructions,
            protocolVersion: kProtocolVersion,
            serverInfo: kServerInfo,
          },
          `asked for ${asked}`,
        );
      }
    }));

  test('ping answers an empty result', () =>
    withServer(async ({ client }) => {
      assert.deepEqual(await client.ping(), {});
    }));
});

describe('tools/list', () => {
  const property = (type, description, more = {}) => ({ description, ...more, type });
  const logPath = property('string', 'Filesystem path to the audit log file (JSONL).');
  const kCatalogue = [
    {
      name: 'verify_audit_log',
      description:
        'Verify the integrity of a Tarvel hash-chained audit log file. Reports whether the chain is intact or, ' +
        'if not, the index and detail of the first entry that was edited, deleted, reordered, or forged. ' +
        'Optionally checks Ed25519 signatures when a public key PEM path is given. With checkpoint_path it also ' +
        'catches a log that was truncated, emptied or rewritten since that checkpoint was made.',
      inputSchema: {
        type: 'object',
        properties: {
          checkpoint_path: property(
            'string',
            'Optional path to a checkpoint of this log made earlier by checkpoint_audit_log and kept away from ' +
              'it. The log must still hold every entry the checkpoint covers, unchanged; entries appended since ' +
              'are fine.',
          ),
          checkpoint_pubkey_path: property(
            'string',
            'Optional path to the Ed25519 public key PEM that signed the checkpoint. Defaults to pubkey_path; ' +
              "with neither, the checkpoint's size and root are checked but not its signature.",
          ),
          path: logPath,
          pubkey_path: property(
            'string',
            'Optional path to an Ed25519 public key PEM. ' +
              'When set, every entry must carry a signature that verifies against it.',
          ),
          strict: property(
            'boolean',
            'When true, every line must be exactly the bytes the Tarvel writer makes of its entry, so that ' +
              'nothing outside the hashed fields can pass as part of an entry. Use it for logs that only Tarvel ' +
              'writes.',
          ),
        },
        required: ['path'],
      },
    },
    {
      name: 'append_audit_entry',
      description:
        'Append one tamper-evident entry to a Tarvel audit log, creating the file if needed and resuming the ' +
        'existing hash chain across calls. Optionally signs the entry with an Ed25519 private key PEM. ' +
        'Each call adds exactly one hash-chained record.',
      inputSchema: {
        type: 'object',
        properties: {
          attrs: property('object', 'Optional structured key/value attributes recorded with the entry.'),
          level: property('string', 'Log level: debug, info, warn, or error. Defaults to info.', {
            enum: ['debug', 'info', 'warn', 'error'],
          }),
          message: property('string', 'The log message for this entry.'),
          path: property('string', 'Filesystem path to the audit log file. Created if absent, appended otherwise.'),
          privkey_path: property(
            'string',
            'Optional path to an Ed25519 private key PEM. When set, the entry is signed.',
          ),
        },
        required: ['path', 'message'],
      },
    },
    {
      name: 'read_audit_log',
      description:
        'Read entries back from a Tarvel audit log. The chain is verified first, so tampered data is never ' +
        'surfaced as trustworthy; the result reports the verification outcome alongside the entries. ' +
        'Use limit to return only the most recent entries.',
      inputSchema: {
        type: 'object',
        properties: {
          limit: property('integer', 'Maximum number of most-recent entries to return. Omit or 0 for all entries.', {
            minimum: 0,
          }),
          path: logPath,
          pubkey_path: property(
            'string',
            'Optional path to an Ed25519 public key PEM used to verify signatures before reading.',
          ),
        },
        required: ['path'],
      },
    },
    {
      name: 'checkpoint_audit_log',
      description:
        "Make a checkpoint of a Tarvel audit log: verify its chain, then return a checkpoint note that states the log's " +
        'origin name, its number of entries and the Merkle root over them, signed when an Ed25519 private key PEM ' +
        'path is given. This tool writes no file: store the returned text where the log\'s host cannot change it ' +
        '(another machine, object storage with a retention lock, a ticket), since a checkpoint kept beside the log ' +
        'protects nothing. Later, verify_audit_log with checkpoint_path reports a log that was truncated, emptied ' +
        'or rewritten since. Refuses a log that does not verify or does not extend the previous checkpoint.',
      inputSchema: {
        type: 'object',
        properties: {
          origin: property(
            'string',
            'A name for this log without spaces or "+", by convention a URL without scheme such as ' +
              "example.com/billing-audit. It also names the checkpoint's signing key.",
          ),
          path: logPath,
          prev_checkpoint_path: property(
            'string',
            'Optional path to the last checkpoint made of this log. The log must extend it (still hold its ' +
              'entries, unchanged), or no checkpoint is made. With privkey_path, it must be signed by that key or ' +
              'by prev_pubkey_path.',
          ),
          prev_pubkey_path: property(
            'string',
            'Optional path to the Ed25519 public key PEM that signed prev_checkpoint_path, when that was another ' +
              'key (the one before a key rotation).',
          ),
          privkey_path: property(
            'string',
            'Optional path to an Ed25519 private key PEM that signs the checkpoint. Without it, the checkpoint is ' +
              'its unsigned text.',
          ),
        },
        required: ['path', 'origin'],
      },
      annotations: { readOnlyHint: true },
    },
  ];

  test('lists the four tools in catalogue order, each schema accepted by the SDK, and never pages', () =>
    withServer(async ({ client }) => {
      const first = await client.listTools();
      assert.deepEqual(first, { tools: kCatalogue });
      assert.deepEqual(await client.listTools(), first);
    }));
});

describe('append_audit_entry', () => {
  test('creates the log and chains each call to the entry before it', () =>
    withServer(async ({ client, dir }) => {
      const file = path.join(dir, 'audit.log');
      for (const message of ['first', 'second']) {
        const result = await append(client, { path: file, message });
        assert.equal(result.isError, false);
        assert.equal(textOf(result), `Appended a INFO entry to ${file} (unsigned).`);
        assert.deepEqual(result.structuredContent, { level: 'INFO', message, path: file, signed: false });
      }
      const lines = logLines(file);
      const entries = lines.map((line) => JSON.parse(line));
      assert.equal(entries.length, 2);
      entries.forEach((entry, i) => {
        assert.deepEqual(Object.keys(entry), ['seq', 'time', 'prev', 'data', 'hash']);
        assert.equal(entry.seq, i);
        assert.match(entry.time, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{0,8}[1-9])?Z$/);
        assert.match(entry.hash, /^[0-9a-f]{64}$/);
      });
      assert.equal(entries[0].prev, kZeroHash);
      assert.equal(entries[1].prev, entries[0].hash);
      assert.equal(rawData(lines[0]), '{"level":"INFO","msg":"first"}');
      assert.equal(rawData(lines[1]), '{"level":"INFO","msg":"second"}');
    }));

  test('level names are taken in any case and shown in their text form', () =>
    withServer(async ({ client, dir }) => {
      const file = path.join(dir, 'levels.log');
      const cases = [
        { level: undefined, want: 'INFO' },
        { level: '   ', want: 'INFO' },
        { level: 'debug', want: 'DEBUG' },
        { level: 'Warning', want: 'WARN' },
        { level: ' ERROR ', want: 'ERROR' },
        { level: 'fatal', want: 'ERROR' },
      ];
      for (const { level, want } of cases) {
        const result = await append(client, { path: file, message: 'm', level });
        assert.equal(textOf(result), `Appended a ${want} entry to ${file} (unsigned).`, `level ${level}`);
        assert.equal(result.structuredContent.level, want);
      }
      assert.deepEqual(
        logLines(file).map(rawData),
        cases.map(({ want }) => `{"level":"${want}","msg":"m"}`),
      );
    }));

  test('attrs become sorted keys of the entry data', () =>
    withServer(async ({ client, dir }) => {
      const file = path.join(dir, 'attrs.log');
      const cases = [
        { name: 'keys sorted', attrs: { b: 1, a: 'x' }, data: '{"a":"x","b":1,"level":"INFO","msg":"m"}' },
        {
          name: 'nested object kept whole',
          attrs: { user: { z: 2, a: true } },
          data: '{"level":"INFO","msg":"m","user":{"a":true,"z":2}}',
        },
        { name: 'null', attrs: null, data: '{"level":"INFO","msg":"m"}' },
        { name: 'empty', attrs: {}, data: '{"level":"INFO","msg":"m"}' },
      ];
      for (const { name, attrs } of cases) {
        const result = await append(client, { path: file, message: 'm', attrs });
        assert.deepEqual(result.structuredContent, { level: 'INFO', message: 'm', path: file, signed: false }, name);
      }
      // The message and level are the entry's own: an attribute may not stand in for them.
      for (const [key, argument] of [['msg', 'message'], ['level', 'level']]) {
        const refused = await append(client, { path: file, message: 'm', attrs: { [key]: 'other' } });
        assertToolError(
          refused,
          `could not append to ${file}: attrs may not hold "${key}" (the ${argument} argument is the entry's ${argument})`,
        );
      }
      assert.deepEqual(
        logLines(file).map(rawData),
        cases.map(({ data }) => data),
      );
    }));

  test('signs each entry with Ed25519 over its hash when given a private key', () =>
    withServer(async ({ client, dir }) => {
      const file = path.join(dir, 'signed.log');
      const keys = writeKeyPair(dir, 'audit');
      for (const message of ['first', 'second']) {
        const result = await append(client, { path: file, message, level: 'warn', privkey_path: keys.privPath });
        assert.equal(textOf(result), `Appended a WARN entry to ${file} (signed).`);
        assert.deepEqual(result.structuredContent, { level: 'WARN', message, path: file, signed: true });
      }
      const entries = logLines(file).map((line) => JSON.parse(line));
      assert.equal(entries[1].prev, entries[0].hash);
      for (const entry of entries) {
        assert.match(entry.sig, /^[0-9a-f]{128}$/);
        const hash = Buffer.from(entry.hash, 'hex');
        const sig = Buffer.from(entry.sig, 'hex');
        assert.ok(crypto.verify(null, hash, keys.publicKey, sig), `signature of entry ${entry.seq} does not verify`);
      }
    }));

  test('a private key that cannot be used is a tool error and leaves the log untouched', () =>
    withServer(async ({ client, dir }) => {
      const keys = writeKeyPair(dir, 'audit');
      const file = (name) => path.join(dir, name);
      fs.writeFileSync(file('no-pem.key'), 'just text\n');
      fs.writeFileSync(file('long-seed.key'), pem('TARVEL ED25519 PRIVATE KEY', crypto.randomBytes(64)));
      const cases = [
        { key: file('missing.key'), want: prefix(`could not read private key ${file('missing.key')}: `) },
        {
          key: keys.pubPath,
          want:
            `invalid private key ${keys.pubPath}: audit: unexpected PEM type ` +
            '"TARVEL ED25519 PUBLIC KEY", want "TARVEL ED25519 PRIVATE KEY"',
        },
        { key: file('no-pem.key'), want: `invalid private key ${file('no-pem.key')}: audit: no PEM block found` },
        {
          key: file('long-seed.key'),
          want: `invalid private key ${file('long-seed.key')}: audit: private seed is 64 bytes, want 32`,
        },
      ];
      const log = file('audit.log');
      for (const { key, want } of cases) {
        assertToolError(await append(client, { path: log, message: 'm', privkey_path: key }), want, key);
      }
      assert.equal(fs.existsSync(log), false);
    }));
});

describe('verify_audit_log', () => {
  const verify = (client, args) => client.callTool({ name: 'verify_audit_log', arguments: args });

  // Each case starts from a fresh log of three unsigned entries and edits its lines.
  const kEdits = [
    { name: 'untouched', edit: (l) => l, entries: 3 },
    { name: 'emptied', edit: () => [], entries: 0 },
    { name: 'last entry cut off', edit: (l) => l.slice(0, 2), entries: 2 },
    { name: 'blank lines around entries', edit: (l) => ['', l[0], '  ', l[1], l[2], ''], entries: 3 },
    {
      name: 'hash in upper case',
      edit: (l) => [edit(l[0], /"hash":"([0-9a-f]{64})"/, (_, h) => `"hash":"${h.toUpperCase()}"`), l[1], l[2]],
      entries: 3,
    },
    {
      name: 'data edited',
      edit: (l) => [l[0], edit(l[1], '"msg":"second"', '"msg":"Second"'), l[2]],
      bad: 'entry 1 was modified: recomputed hash does not match',
      badSeq: 1,
    },
    {
      name: 'entry deleted after a blank line',
      edit: (l) => ['', l[0], l[2]],
      bad: 'sequence out of order at line 3: expected seq 1, got 2',
      badSeq: 2,
    },
    {
      name: 'prev rewritten',
      edit: (l) => [l[0], l[1], edit(l[2], /"prev":"[0-9a-f]{64}"/, `"prev":"${kZeroHash}"`)],
      bad:
        'broken chain at entry 2: prev hash does not match the previous entry ' +
        '(a line was edited, deleted, reordered, or inserted)',
      badSeq: 2,
    },
    {
      name: 'line that is no entry',
      edit: (l) => [l[0], 'not an entry', l[2]],
      bad: prefix('line 2 is not a valid entry: '),
      badSeq: 1,
    },
    {
      name: 'hash one digit short',
      edit: (l) => [edit(l[0], /"hash":"([0-9a-f]{63})[0-9a-f]"/, '"hash":"$1"'), l[1], l[2]],
      bad: prefix('entry 0 has a malformed hash: '),
      badSeq: 0,
    },
  ];

  test('reports an intact log with its entry count, and a tampered one at its first broken entry', () =>
    withServer(async ({ client, dir }) => {
      for (const [i, c] of kEdits.entries()) {
        const file = path.join(dir, `edit-${i}.log`);
        await appendAll(client, file, ['first', 'second', 'third']);
        writeLines(file, c.edit(logLines(file)));
        const result = await verify(client, { path: file });
        if (c.bad === undefined) {
          assert.equal(result.isError, false, c.name);
          assert.equal(textOf(result), `OK: ${file} is intact, ${c.entries} entries (${kUnsigned}).`, c.name);
          assert.deepEqual(
            result.structuredContent,
            { entries: c.entries, mode: kUnsigned, ok: true, path: file, signed: false },
            c.name,
          );
        } else {
          const lead = `TAMPERED: ${file}, first broken entry at index ${c.badSeq}: `;
          assertToolError(result, joined(lead, c.bad), c.name);
        }
      }
    }));

  test('checks signatures only against a public key, and every entry then needs one', () =>
    withServer(async ({ client, dir }) => {
      const keys = writeKeyPair(dir, 'audit');
      const other = writeKeyPair(dir, 'other');
      const signedLog = path.join(dir, 'signed.log');
      const unsignedLog = path.join(dir, 'unsigned.log');
      await appendAll(client, signedLog, ['first', 'second'], { privkey_path: keys.privPath });
      await appendAll(client, unsignedLog, ['first', 'second']);
      const cases = [
        { file: signedLog, key: undefined, mode: kSignedUnchecked, signed: true },
        { file: signedLog, key: keys.pubPath, mode: kWithKey, signed: true },
        { file: signedLog, key: other.pubPath, bad: 'entry 0 signature does not verify against the given key' },
        { file: unsignedLog, key: keys.pubPath, bad: 'entry 0 is not signed but a public key was provided' },
      ];
      for (const { file, key, mode, signed, bad } of cases) {
        const result = await verify(client, { path: file, pubkey_path: key });
        if (bad === undefined) {
          assert.equal(textOf(result), `OK: ${file} is intact, 2 entries (${mode}).`);
          assert.deepEqual(result.structuredContent, { entries: 2, mode, ok: true, path: file, signed });
        } else {
          assertToolError(result, `TAMPERED: ${file}, first broken entry at index 0: ${bad}`, key);
        }
      }
    }));

  test('a log that cannot be opened is a tool error', () =>
    withServer(async ({ client, dir }) => {
      const file = path.join(dir, 'missing.log');
      assertToolError(await verify(client, { path: file }), prefix(`could not read ${file}: `));
    }));
});

describe('checkpoint_audit_log', () => {
  const kOrigin = 'example.com/billing-audit';
  const checkpoint = (client, args) => client.callTool({ name: 'checkpoint_audit_log', arguments: args });
  const verify = (client, args) => client.callTool({ name: 'verify_audit_log', arguments: args });
  const sha256 = (...parts) => crypto.createHash('sha256').update(Buffer.concat(parts)).digest();

  // The RFC 6962 tree hash by its recursive definition, over the entry hashes.
  function treeHash(leaves) {
    if (leaves.length === 0) return sha256();
    if (leaves.length === 1) return sha256(Buffer.from([0]), leaves[0]);
    let split = 1;
    while (split * 2 < leaves.length) split *= 2;
    return sha256(Buffer.from([1]), treeHash(leaves.slice(0, split)), treeHash(leaves.slice(split)));
  }
  const entryHashes = (file) => logLines(file).map((line) => Buffer.from(JSON.parse(line).hash, 'hex'));

  test('a signed checkpoint states size and root, checks with node:crypto, and later catches a truncation', () =>
    withServer(async ({ client, dir }) => {
      const keys = writeKeyPair(dir, 'audit');
      const file = path.join(dir, 'audit.log');
      await appendAll(client, file, ['a', 'b', 'c', 'd', 'e'], { privkey_path: keys.privPath });
      const hashes = entryHashes(file);
      const root = treeHash(hashes);
      const before = fs.readdirSync(dir).sort();
      const made = await checkpoint(client, { path: file, origin: kOrigin, privkey_path: keys.privPath });
      assert.deepEqual(fs.readdirSync(dir).sort(), before, 'the tool wrote a file');

      const text = `${kOrigin}\n5\n${root.toString('base64')}\n`;
      const lead = `${text}\n\u2014 ${kOrigin} `;
      const note = textOf(made);
      assert.ok(note.startsWith(lead) && note.endsWith('\n'), note);
      const signature = Buffer.from(note.slice(lead.length, -1), 'base64');
      const rawKey = Buffer.from(keys.publicKey.export({ format: 'jwk' }).x, 'base64url');
      const keyId = sha256(Buffer.from(`${kOrigin}\n`), Buffer.from([1]), rawKey).subarray(0, 4);
      assert.deepEqual(signature.subarray(0, 4), keyId);
      assert.ok(crypto.verify(null, Buffer.from(text), keys.publicKey, signature.subarray(4)), 'note signature');
      assert.deepEqual(made.structuredContent, {
        head_hash: hashes[4].toString('hex'),
        key_id: keyId.toString('hex'),
        origin: kOrigin,
        root_hash: root.toString('hex'),
        signed: true,
        size: 5,
      });

      // The agent keeps the checkpoint elsewhere; here a file beside the log stands in.
      const stored = path.join(dir, 'checkpoint.txt');
      fs.writeFileSync(stored, note);
      await appendAll(client, file, ['f'], { privkey_path: keys.privPath });
      const args = { path: file, pubkey_path: keys.pubPath, checkpoint_path: stored };
      const intact = await verify(client, args);
      assert.equal(textOf(intact), `OK: ${file} is intact, 6 entries (${kWithKey}; checkpoint ${kOrigin} covers 5).`);
      assert.deepEqual(intact.structuredContent, {
        checkpoint: { origin: kOrigin, signature: 'verified', size: 5 },
        entries: 6,
        mode: kWithKey,
        ok: true,
        path: file,
        signed: true,
      });

      writeLines(file, logLines(file).slice(0, 3));
      assertToolError(
        await verify(client, args),
        `TAMPERED: ${file}, first broken entry at index 3: log truncated: checkpoint covers 5 entries, log has 3`,
      );
      assertToolError(
        await checkpoint(client, { path: file, origin: kOrigin, prev_checkpoint_path: stored }),
        `refusing to checkpoint ${file}: log truncated: checkpoint covers 5 entries, log has 3`,
      );
    }));

  test('an unsigned checkpoint of an empty log is the bare text with no key', () =>
    withServer(async ({ client, dir }) => {
      const file = path.join(dir, 'empty.log');
      fs.writeFileSync(file, '');
      const made = await checkpoint(client, { path: file, origin: kOrigin });
      const root = sha256();
      assert.equal(textOf(made), `${kOrigin}\n0\n${root.toString('base64')}\n`);
      assert.deepEqual(made.structuredContent, {
        head_hash: kZeroHash,
        key_id: null,
        origin: kOrigin,
        root_hash: root.toString('hex'),
        signed: false,
        size: 0,
      });
    }));
});

describe('read_audit_log', () => {
  const read = (client, args) => client.callTool({ name: 'read_audit_log', arguments: args });

  // The expected text is built from the file itself, independently of the server's encoder.
  function wantRead(file, mode, entries) {
    const shown = entries.length === 0 ? 'null' : JSON.stringify(entries, null, 2);
    const word = entries.length === 1 ? 'entry' : 'entries';
    return {
      text: `${file} verified (${mode}), showing ${entries.length} ${word}:\n${shown}`,
      structuredContent: {
        count: entries.length,
        entries: entries.length === 0 ? null : entries,
        mode,
        path: file,
        verified: true,
      },
    };
  }

  test('returns the most recent entries, oldest first, after verifying the chain', () =>
    withServer(async ({ client, dir }) => {
      // Relative on purpose: paths are resolved against the server's working directory.
      const file = 'audit.log';
      await appendAll(client, file, ['first', 'second', 'third'], { attrs: { user: 'ann', n: 7 } });
      const all = logLines(path.join(dir, file)).map((line) => JSON.parse(line));
      const cases = [
        { limit: undefined, want: all },
        { limit: 0, want: all },
        { limit: 1, want: all.slice(2) },
        { limit: 2, want: all.slice(1) },
        { limit: 3, want: all },
        { limit: 10, want: all },
      ];
      for (const { limit, want } of cases) {
        const result = await read(client, { path: file, limit });
        const expected = wantRead(file, kUnsigned, want);
        assert.equal(result.isError, false, `limit ${limit}`);
        assert.equal(textOf(result), expected.text, `limit ${limit}`);
        assert.deepEqual(result.structuredContent, expected.structuredContent, `limit ${limit}`);
      }
    }));

  test('an empty log shows null entries', () =>
    withServer(async ({ client, dir }) => {
      const file = path.join(dir, 'empty.log');
      fs.writeFileSync(file, '');
      const result = await read(client, { path: file });
      const expected = wantRead(file, kUnsigned, []);
      assert.equal(textOf(result), expected.text);
      assert.deepEqual(result.structuredContent, expected.structuredContent);
    }));

  test('a signed log read with its key carries the signatures', () =>
    withServer(async ({ client, dir }) => {
      const keys = writeKeyPair(dir, 'audit');
      const file = path.join(dir, 'signed.log');
      await appendAll(client, file, ['first', 'second'], { privkey_path: keys.privPath });
      const entries = logLines(file).map((line) => JSON.parse(line));
      const result = await read(client, { path: file, pubkey_path: keys.pubPath });
      const expected = wantRead(file, kWithKey, entries);
      assert.equal(textOf(result), expected.text);
      assert.deepEqual(result.structuredContent, expected.structuredContent);
    }));

  test('a log that fails verification is refused without any entry', () =>
    withServer(async ({ client, dir }) => {
      const keys = writeKeyPair(dir, 'audit');
      const other = writeKeyPair(dir, 'other');
      const tampered = path.join(dir, 'tampered.log');
      const signed = path.join(dir, 'signed.log');
      await appendAll(client, tampered, ['first', 'second', 'third']);
      const lines = logLines(tampered);
      writeLines(tampered, [lines[0], edit(lines[1], '"msg":"second"', '"msg":"forged"'), lines[2]]);
      await appendAll(client, signed, ['first'], { privkey_path: keys.privPath });
      const missing = path.join(dir, 'missing.log');
      const cases = [
        {
          args: { path: tampered },
          want:
            `refusing to read ${tampered}: chain is broken at entry 1: ` +
            'entry 1 was modified: recomputed hash does not match',
        },
        {
          args: { path: signed, pubkey_path: other.pubPath },
          want:
            `refusing to read ${signed}: chain is broken at entry 0: ` +
            'entry 0 signature does not verify against the given key',
        },
        { args: { path: missing }, want: prefix(`could not read ${missing}: `) },
      ];
      for (const { args, want } of cases) {
        assertToolError(await read(client, args), want, args.path);
      }
    }));
});

describe('protocol errors', () => {
  test('faults of the request come back as McpError with the JSON-RPC code', () =>
    withServer(async ({ client, dir }) => {
      const keys = writeKeyPair(dir, 'audit');
      const log = path.join(dir, 'audit.log');
      const missingKey = path.join(dir, 'missing.pub');
      const tool = (name, args) => () => client.callTool({ name, arguments: args });
      const verify = (args) => tool('verify_audit_log', args);
      const append = (args) => tool('append_audit_entry', { path: log, message: 'm', ...args });
      const read = (args) => tool('read_audit_log', { path: log, ...args });
      const checkpoint = (args) => tool('checkpoint_audit_log', args);
      // Sent around the SDK's typed helpers, which would not build these requests.
      const rawCall = (params) => () => client.request({ method: 'tools/call', params }, CallToolResultSchema);
      const { InvalidParams, MethodNotFound } = ErrorCode;
      const cases = [
        [tool('Verify_Audit_Log', { path: log }), MethodNotFound, 'unknown tool: Verify_Audit_Log'],
        [rawCall({ name: '' }), InvalidParams, 'tools/call requires a tool name'],
        [rawCall({ name: 'verify_audit_log', arguments: 'x' }), InvalidParams, prefix('invalid arguments: ')],
        [verify({}), InvalidParams, 'verify_audit_log requires a path'],
        [verify(undefined), InvalidParams, 'verify_audit_log requires a path'],
        [
          verify({ path: log, pubkey_path: missingKey }),
          InvalidParams,
          prefix(`could not read public key ${missingKey}: `),
        ],
        [
          verify({ path: log, pubkey_path: keys.privPath }),
          InvalidParams,
          `invalid public key ${keys.privPath}: audit: unexpected PEM type ` +
            '"TARVEL ED25519 PRIVATE KEY", want "TARVEL ED25519 PUBLIC KEY"',
        ],
        [append({ path: undefined }), InvalidParams, 'append_audit_entry requires a path'],
        [append({ message: '' }), InvalidParams, 'append_audit_entry requires a message'],
        [append({ level: 'verbose' }), InvalidParams, 'invalid level: verbose'],
        [append({ attrs: ['a'] }), InvalidParams, prefix('attrs must be a JSON object: ')],
        [append({ attrs: '{"a":1}' }), InvalidParams, prefix('attrs must be a JSON object: ')],
        [read({ path: undefined, limit: -1 }), InvalidParams, 'read_audit_log requires a path'],
        [read({ limit: -1 }), InvalidParams, 'limit must not be negative'],
        [read({ limit: 1.5 }), InvalidParams, prefix('invalid arguments: ')],
        [read({ limit: '2' }), InvalidParams, prefix('invalid arguments: ')],
        [read({ pubkey_path: missingKey }), InvalidParams, prefix(`could not read public key ${missingKey}: `)],
        [
          verify({ path: log, checkpoint_path: missingKey }),
          InvalidParams,
          prefix(`could not read checkpoint ${missingKey}: `),
        ],
        [
          verify({ path: log, checkpoint_path: keys.pubPath }),
          InvalidParams,
          prefix(`invalid checkpoint ${keys.pubPath}: malformed `),
        ],
        [checkpoint({ origin: 'o' }), InvalidParams, 'checkpoint_audit_log requires a path'],
        [checkpoint({ path: log }), InvalidParams, 'checkpoint_audit_log requires an origin'],
        [checkpoint({ path: log, origin: 'a b' }), InvalidParams, prefix('invalid origin: ')],
        [() => client.listResources(), MethodNotFound, 'method not found: resources/list'],
        [
          () => client.request({ method: 'tarvel/unknown' }, EmptyResultSchema),
          MethodNotFound,
          'method not found: tarvel/unknown',
        ],
      ];
      for (const [send, code, want] of cases) {
        await assertRpcError(send(), code, want);
      }
      // None of the refused appends may have created the log, and the server still serves.
      assert.equal(fs.existsSync(log), false);
      assert.deepEqual(await client.ping(), {});
    }));
});

describe('-root', () => {
  test('confines every path argument to the root, as a host configures it', () =>
    withServer(
      async ({ client, dir }) => {
        const keys = writeKeyPair(dir, 'audit');
        const outside = (p) => `path outside the allowed directories: ${p}`;
        const log = path.join('logs', 'audit.log');
        const { InvalidParams } = ErrorCode;
        const kept = await append(client, { path: log, message: 'kept' });
        assert.equal(kept.isError, false, textOf(kept));
        const cases = [
          [append(client, { path: '../escaped.log', message: 'm' }), outside('../escaped.log')],
          [append(client, { path: 'logs/../escaped.log', message: 'm' }), outside('logs/../escaped.log')],
          [append(client, { path: log, message: 'm', privkey_path: keys.privPath }), outside(keys.privPath)],
          [client.callTool({ name: 'verify_audit_log', arguments: { path: '/etc/passwd' } }), outside('/etc/passwd')],
          [
            client.callTool({ name: 'read_audit_log', arguments: { path: log, pubkey_path: keys.pubPath } }),
            outside(keys.pubPath),
          ],
          [append(client, { path: 'logs/a.log\u0000.txt', message: 'm' }), 'path contains a NUL byte'],
          [
            client.callTool({ name: 'verify_audit_log', arguments: { path: log, checkpoint_path: keys.pubPath } }),
            outside(keys.pubPath),
          ],
          [
            client.callTool({ name: 'checkpoint_audit_log', arguments: { path: '/etc/passwd', origin: 'o' } }),
            outside('/etc/passwd'),
          ],
        ];
        for (const [call, want] of cases) {
          await assertRpcError(call, InvalidParams, want);
        }
        assert.equal(fs.existsSync(path.join(dir, 'escaped.log')), false);
        assert.equal(logLines(path.join(dir, log)).length, 1);
        const read = await client.callTool({ name: 'read_audit_log', arguments: { path: log } });
        assert.equal(read.structuredContent.count, 1);
      },
      {
        args: (dir) => {
          fs.mkdirSync(path.join(dir, 'logs'));
          return ['-root', 'logs'];
        },
      },
    ));
});
