import * as bridge from './bridge.js';

const log = document.getElementById('log');
const field = (id) => document.getElementById(id).value;

function show(what, value) {
  const item = document.createElement('li');
  item.textContent = `${what}: ${typeof value === 'string' ? value : JSON.stringify(value)}`;
  log.prepend(item);
}

const actions = {
  storageSet: () => bridge.storageSet(field('key'), field('value')).then(() => 'stored'),
  storageGet: () => bridge.storageGet(field('key')),
  storageRemove: () => bridge.storageRemove(field('key')),
  storageClear: () => bridge.storageClear(),
  getVersion: () => bridge.getVersion(),
  getDeviceId: () => bridge.getDeviceId(),
  getClipBoard: () => bridge.getClipBoard(),
  openURL: () => bridge.openURL(field('url')),
};

for (const button of document.querySelectorAll('button[data-action]')) {
  const action = button.dataset.action;
  button.addEventListener('click', async () => {
    try {
      const answer = await actions[action]();
      show(button.textContent, answer === undefined ? 'sent' : answer);
    } catch (error) {
      show(button.textContent, `failed: ${error.message}`);
    }
  });
}

for (const event of ['NativePause', 'NativeResume', 'NativePushTokenUpdate',
                     'NativePushNavigator', 'DeepLinkActivated']) {
  bridge.on(event, (...args) => show(`event ${event}`, args));
}
