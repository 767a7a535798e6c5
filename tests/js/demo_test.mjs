// The demo front-end as the package lays it out (its files and the bridge
// client side by side), on a page served by the local server, against the
// least of a document it needs: its fields and buttons as index.html declares
// them.
import assert from 'node:assert/strict';
import { cpSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import test from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';

const frontend = fileURLToPath(new URL('../../frontend/', import.meta.url));
const demo = join(frontend, 'demo');
const html = readFileSync(join(demo, 'index.html'), 'utf8');

const attribute = (tag, name) => tag.match(new RegExp(`\\b${name}="([^"]*)"`))?.[1];
const unescape = (text) => text.replaceAll('&quot;', '"').replaceAll('&amp;', '&');

function element(fields = {}) {
  const listeners = {};
  return {
    value: '', checked: false, textContent: '', className: '', isConnected: true,
    classList: { add() {}, remove() {} },
    dataset: {},
    append() {}, prepend() {}, replaceWith() {}, replaceChildren() {},
    addEventListener: (type, listener) => { listeners[type] = listener; },
    click() { listeners.click?.(); },
    ...fields,
  };
}

function fakeDocument() {
  const byId = new Map();
  for (const [tag] of html.matchAll(/<input\b[^>]*>/g)) {
    byId.set(attribute(tag, 'id'), element({
      value: unescape(attribute(tag, 'value') ?? ''), checked: /\bchecked\b/.test(tag),
    }));
  }
  const buttons = [...html.matchAll(/<button data-action="(\w+)">/g)]
    .map(([, action]) => element({ dataset: { action } }));
  return {
    getElementById: (id) => byId.get(id) ?? byId.set(id, element()).get(id),
    querySelectorAll: () => buttons,
    createElement: () => element(),
    buttons,
  };
}

const pageUrl = 'http://127.0.0.1:43117/index.html';
const posted = [];
globalThis.window = globalThis;
globalThis.location = new URL(pageUrl);
globalThis.document = fakeDocument();
window.merolin = { call: (text) => posted.push(JSON.parse(text)) };

const packaged = mkdtempSync(join(tmpdir(), 'merolin-demo-'));
cpSync(demo, packaged, { recursive: true });
cpSync(join(frontend, 'bridge', 'bridge.js'), join(packaged, 'bridge.js'));
await import(pathToFileURL(join(packaged, 'demo.js')));
rmSync(packaged, { recursive: true });

test('the audio buttons ask for the sample sound beside the page, by its absolute address',
  async () => {
    for (const action of ['playAudio', 'playAudioCache']) {
      const button = document.buttons.find((b) => b.dataset.action === action);
      button.click();
      const { method, id, url } = posted.at(-1);
      // Answered first, so no time-out is left waiting whatever follows.
      window[method + id](JSON.stringify({ code: 200 }));
      assert.equal(url, 'http://127.0.0.1:43117/chime.wav', action);
    }
    await new Promise((resolve) => setImmediate(resolve));
  });

test('the sample sound, among the demo files the package is packed from, is a short PCM WAV with sound in it', () => {
  assert.ok(readdirSync(demo).includes('chime.wav'));
  const size = statSync(join(demo, 'chime.wav')).size;
  assert.ok(size < 100 * 1024, `${size} bytes`);
  const wav = readFileSync(join(demo, 'chime.wav'));
  assert.equal(wav.toString('ascii', 0, 4), 'RIFF');
  assert.equal(wav.toString('ascii', 8, 16), 'WAVEfmt ');
  assert.equal(wav.readUInt16LE(20), 1, 'PCM');
  const channels = wav.readUInt16LE(22);
  const rate = wav.readUInt32LE(24);
  const bits = wav.readUInt16LE(34);
  assert.equal(bits, 16);
  assert.equal(wav.toString('ascii', 36, 40), 'data');
  const bytes = wav.readUInt32LE(40);
  assert.equal(44 + bytes, wav.length);
  const seconds = bytes / (channels * rate * 2);
  assert.ok(seconds > 0.2 && seconds < 3, `${seconds} s`);
  let peak = 0;
  for (let at = 44; at < wav.length; at += 2) peak = Math.max(peak, Math.abs(wav.readInt16LE(at)));
  assert.ok(peak > 8000 && peak < 32767, `peak ${peak}`);
});
