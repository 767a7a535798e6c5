// The page side of the bridge against a stand-in shell that answers the way
// the shell's answer forms are written.
import assert from 'node:assert/strict';
import test from 'node:test';

const posted = [];
globalThis.window = globalThis;
window.merolin = { call: (text) => posted.push(JSON.parse(text)) };
const bridge = await import('../../frontend/bridge/bridge.js');

// Evaluates what the shell would send for the last posted request.
function answer(script) {
  const { method, id } = posted.at(-1);
  new Function(script.replaceAll('{0}', method).replaceAll('{1}', id))();
}

test('each call gets its own id and its answer decoded by form', async () => {
  const version = bridge.getVersion();
  answer('window.{0}{1}("1.2 \\"beta\\"\\n")');
  assert.equal(await version, '1.2 "beta"\n');

  const clip = bridge.getClipBoard();
  answer('window.{0}{1}("{\\"text\\":\\"hi\\"}")');
  assert.deepEqual(await clip, { text: 'hi' });

  const stored = bridge.storageSet('k', 'v');
  assert.deepEqual(posted.at(-1), { key: 'k', value: 'v', method: 'NativeStorageSet',
                                    id: posted.at(-1).id });
  answer('if(window.{0}{1})window.{0}{1}()');
  assert.equal(await stored, undefined);
  assert.equal(window[`NativeStorageSet${posted.at(-1).id}`], undefined);
});

test('concurrent calls of one method are matched by id', async () => {
  const first = bridge.storageGet('a');
  const firstId = posted.at(-1).id;
  const second = bridge.storageGet('b');
  const secondId = posted.at(-1).id;
  assert.notEqual(firstId, secondId);
  window[`NativeStorageGet${secondId}`]('B');
  window[`NativeStorageGet${firstId}`]('A');
  assert.deepEqual(await Promise.all([first, second]), ['A', 'B']);
});

test('an unanswered call rejects after its time-out and a missing shell fails at once', async () => {
  await assert.rejects(bridge.call('NativeNoSuch', {}, { timeoutMs: 5 }), /not answered/);
  const shell = window.merolin;
  delete window.merolin;
  await assert.rejects(bridge.getVersion(), /not running inside the shell/);
  window.merolin = shell;
});

test('events reach every subscriber, JSON events parsed, until unsubscribed', () => {
  const seen = [];
  const stop = bridge.on('DeepLinkActivated', (link) => seen.push(link));
  bridge.on('NativeMouthType', (shapes) => seen.push(shapes));
  window.DeepLinkActivated('quorvel:x%20y"');
  window.NativeMouthType('[{"name":"A","weight":0.5}]');
  stop();
  window.DeepLinkActivated('ignored');
  assert.deepEqual(seen, ['quorvel:x%20y"', [{ name: 'A', weight: 0.5 }]]);
});
