// Shared by sdk.test.mjs: a server session per test, and the checks and log and
// key file helpers that its tests are written in.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { McpError } from '@modelcontextprotocol/sdk/types.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const serverBinary =
  process.env.VESK_MCP_BINARY || path.resolve(here, '../../build/dev/cmd/vesk-mcp/vesk-mcp');

// Each test gets a server and a directory of its own (the server's working
// directory too), so a log that one test tampers with never reaches another.
// The server writes to standard error only when something went wrong, and the
// sanitizers of the dev build report there as well, so it must stay empty.
// The server's arguments may depend on the directory: args(dir) also prepares it.
export async function withServer(body, { args = () => [] } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vesk-mcp-sdk-'));
  const transport = new StdioClientTransport({ command: serverBinary, args: args(dir), cwd: dir, stderr: 'pipe' });
  let diagnostics = '';
  transport.stderr.setEncoding('utf8');
  transport.stderr.on('data', (chunk) => {
    diagnostics += chunk;
  });
  const stderrEnded = once(transport.stderr, 'end');
  const client = new Client({ name: 'tarvel-sdk-test', version: '1.0.0' });
  // The SDK reports lines it cannot use (unparsable JSON, an answer to a
  // notification or to an id it never sent) here rather than as a rejection.
  const unusable = [];
  client.onerror = (err) => unusable.push(err.message);
  let started = false;
  try {
    await client.connect(transport);
    started = true;
    await body({ client, dir });
  } finally {
    await client.close();
    if (started) await stderrEnded;
    fs.rmSync(dir, { recursive: true, force: true });
  }
  assert.deepEqual(unusable, [], 'the SDK could not use some of what vesk-mcp sent');
  assert.equal(diagnostics, '', 'vesk-mcp wrote to standard error');
}

export function textOf(result) {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
}

// A wanted text is either exact or, where the wording after a point belongs to
// the JSON decoder or the operating system, only fixed up to that point.
export const prefix = (text) => ({ prefix: text });

export function joined(lead, want) {
  return typeof want === 'string' ? lead + want : prefix(lead + want.prefix);
}

export function assertText(actual, want, label) {
  if (typeof want === 'string') {
    assert.equal(actual, want, label);
  } else {
    const why = `${JSON.stringify(actual)} does not start with ${JSON.stringify(want.prefix)}`;
    assert.ok(actual.startsWith(want.prefix), label ? `${label}: ${why}` : why);
  }
}

// A tool failure travels as a result with isError and no structured content.
export function assertToolError(result, want, label) {
  assert.equal(result.isError, true, label);
  assert.equal(result.structuredContent, undefined, label);
  assertText(textOf(result), want, label);
}

// A fault of the request travels as a JSON-RPC error, which the SDK turns into a
// rejected promise carrying an McpError.
export async function assertRpcError(promise, code, want) {
  await assert.rejects(promise, (err) => {
    assert.ok(err instanceof McpError, `expected an McpError, got ${err}`);
    assert.equal(err.code, code, err.message);
    assertText(err.message, joined(`MCP error ${code}: `, want));
    return true;
  });
}

export function logLines(file) {
  return fs.readFileSync(file, 'utf8').split('\n').filter((line) => line !== '');
}

export function writeLines(file, lines) {
  fs.writeFileSync(file, lines.map((line) => `${line}\n`).join(''));
}

// The "data" value exactly as it sits in the line, which is also what was hashed.
export function rawData(line) {
  const match = /"data":(.*),"hash":"[0-9a-f]{64}"(,"sig":"[0-9a-f]{128}")?\}$/.exec(line);
  assert.ok(match, `no data member in ${line}`);
  return match[1];
}

// Edits a log line and fails loudly when the pattern is not there, so a tamper
// case can never pass because its edit silently did nothing.
export function edit(line, pattern, replacement) {
  const found = typeof pattern === 'string' ? line.includes(pattern) : pattern.test(line);
  assert.ok(found, `${pattern} not in ${line}`);
  return line.replace(pattern, replacement);
}

export function pem(label, bytes) {
  const body = bytes.toString('base64').match(/.{1,64}/g).join('\n');
  return `-----BEGIN ${label}-----\n${body}\n-----END ${label}-----\n`;
}

// The key files hold the raw 32-byte seed and the raw 32-byte public key; the
// JWK export gives exactly those two values.
export function writeKeyPair(dir, name) {
  const { publicKey, privateKey } = crypto.generateKeyPairSync('ed25519');
  const { d, x } = privateKey.export({ format: 'jwk' });
  const privPath = path.join(dir, `${name}.key`);
  const pubPath = path.join(dir, `${name}.pub`);
  fs.writeFileSync(privPath, pem('TARVEL ED25519 PRIVATE KEY', Buffer.from(d, 'base64url')), { mode: 0o600 });
  fs.writeFileSync(pubPath, pem('TARVEL ED25519 PUBLIC KEY', Buffer.from(x, 'base64url')));
  return { privPath, pubPath, publicKey };
}

export function append(client, args) {
  return client.callTool({ name: 'append_audit_entry', arguments: args });
}

export async function appendAll(client, file, messages, extra = {}) {
  for (const message of messages) {
    const result = await append(client, { path: file, message, ...extra });
    assert.equal(result.isError, false, textOf(result));
  }
}
