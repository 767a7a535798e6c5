import * as bridge from './bridge.js';

const $ = (id) => document.getElementById(id);
const text = (id) => $(id).value;
const number = (id) => Number($(id).value);
const checked = (id) => $(id).checked;

// Opened in a plain browser, to work on the page without the shell: a mock
// in the page answers storage, version, device id and clipboard, and every
// other call goes unanswered. Inside the shell useMock does nothing and
// returns null, so the page talks to the shell alone.
if (bridge.useMock()) {
  const notice = $('mock');
  notice.hidden = false;
  Promise.all([bridge.getVersion(), bridge.getDeviceId()]).then(([version, device]) => {
    notice.textContent = `No shell here: a mock in the page answers storage, version ${version}, `
      + `device ${device} and clipboard; other calls go unanswered.`;
  });
}

// The shell loads audio from absolute addresses only; the sample sound is
// named beside this page, wherever the page is served from.
$('audioUrl').value = new URL($('audioUrl').value, location.href).href;

// Seconds an answer may take before it counts as not coming. Calls that
// play, record or wait for the user get longer than the general setting;
// the desktop has no WeChat or one-click login, so those show "not answered".
const seconds = () => Math.max(1, number('wait'));
const forUser = () => Math.max(seconds(), 120);

// Each action returns the answer's promise, or undefined for a method the
// shell never answers; `wait` is how long to wait for that answer.
const actions = {
  storageSet: { run: (o) => bridge.storageSet(text('key'), text('value'), o) },
  storageGet: { run: (o) => bridge.storageGet(text('key'), o) },
  storageRemove: { run: () => bridge.storageRemove(text('key')) },
  storageClear: { run: () => bridge.storageClear() },
  getVersion: { run: (o) => bridge.getVersion(o) },
  getDeviceId: { run: (o) => bridge.getDeviceId(o) },
  getIDFA: { run: (o) => bridge.getIDFA(o) },
  getClipBoard: { run: (o) => bridge.getClipBoard(o) },
  openURL: { run: () => bridge.openURL(text('url')) },

  playAudio: {
    run: (o) => bridge.playAudio({ url: text('audioUrl'), cache: checked('cache') }, o),
    wait: () => Math.max(seconds(), 300),
  },
  playAudioCache: { run: (o) => bridge.playAudioCache(text('audioUrl'), o), wait: () => 60 },
  playAudioCancel: { run: () => bridge.playAudioCancel() },
  faceTalkStart: { run: () => bridge.faceTalkStart() },

  setConfig: {
    run: () => bridge.setConfig({
      asr: { appid: text('asrAppid'), secretId: text('secretId'), secretKey: text('secretKey'),
             delayTime: number('delayTime') },
      tts: { appid: text('ttsAppid'), Authorization: text('authorization') },
    }),
  },
  talkTts: {
    run: (o) => bridge.talkTts({
      text: text('text'), isOpenMouthType: checked('isOpenMouthType'), voiceType: text('voiceType'),
      speedRatio: number('speedRatio'), pitchRatio: number('pitchRatio'),
    }, o),
    wait: forUser,
  },
  talkTtsCancel: { run: () => bridge.talkTtsCancel() },
  recordAsrCreate: {
    run: (o) => bridge.recordAsrCreate({
      maxDuration: number('maxDuration'), vadTime: number('vadTime'),
      realTimeGet: checked('realTimeGet') ? 1 : 0,
    }, o),
    // The permission prompt and the upload come on top of the recognition.
    wait: () => Math.max(seconds(), number('maxDuration') + 60),
    playBack: true,
  },
  recordAsrCancel: { run: () => bridge.recordAsrCancel() },

  simpleRecordStart: { run: (o) => bridge.simpleRecordStart(o), wait: () => 60 },
  simpleRecordStop: {
    run: (o) => bridge.simpleRecordStop(checked('isCancel'), o), wait: () => 60, playBack: true,
  },

  isInstallWeChat: { run: (o) => bridge.isInstallWeChat(o) },
  weChatLogin: { run: (o) => bridge.weChatLogin(o), wait: forUser },
  weChatShare: {
    run: (o) => bridge.weChatShare({
      url: text('shareUrl'), userName: text('userName'), path: text('path'),
      withShareTicket: checked('withShareTicket'), type: number('shareType'),
      title: text('title'), desc: text('desc'), resPath: text('resPath'),
    }, o),
    wait: forUser,
  },
  canOneClickLogin: { run: (o) => bridge.canOneClickLogin(o) },
  oneClickLogin: {
    run: (o) => bridge.oneClickLogin({ backUrl: text('backUrl'), goUrl: text('goUrl') }, o),
    wait: forUser,
  },
  share: { run: (o) => bridge.share(text('qrcodeUrl'), o), wait: forUser },

  permission: { run: (o) => bridge.permission(text('permissionType'), o) },
  openPermission: { run: () => bridge.openPermission(text('permissionType')) },
  setEnv: { run: () => bridge.setEnv(text('env')), confirm: 'click again: the app will close' },
};

const describe = (value) => (typeof value === 'string' ? JSON.stringify(value)
  : JSON.stringify(value, null, 1).replace(/\n\s*/g, ' '));

async function perform(action, output) {
  const wait = (action.wait ?? seconds)();
  const pending = action.run({ timeoutMs: wait * 1000 });
  if (pending === undefined) {
    output.textContent = 'sent (no answer expected)';
    return;
  }
  output.textContent = 'waiting…';
  try {
    const answer = await pending;
    output.textContent = answer === undefined ? 'acknowledged' : describe(answer);
    // Let an uploaded recording or speech be played back from the audio
    // section; a recording plays back at once, so the user hears what was sent.
    if (answer?.url) {
      $('audioUrl').value = answer.url;
      if (action.playBack) bridge.playAudio({ url: answer.url }, { timeoutMs: 300000 }).catch(() => {});
    }
  } catch (error) {
    output.textContent = /not answered/.test(error.message)
      ? `not answered within ${wait} s` : `failed: ${error.message}`;
    output.classList.add('failed');
  }
}

for (const button of document.querySelectorAll('button[data-action]')) {
  const action = actions[button.dataset.action];
  const row = document.createElement('div');
  row.className = 'call';
  const output = document.createElement('output');
  button.replaceWith(row);
  row.append(button, output);
  let armed;
  button.addEventListener('click', () => {
    output.classList.remove('failed');
    // A call that ends the app takes a second click within a few seconds.
    if (action.confirm && !armed) {
      output.textContent = action.confirm;
      armed = setTimeout(() => { armed = undefined; output.textContent = ''; }, 4000);
      return;
    }
    clearTimeout(armed);
    armed = undefined;
    perform(action, output).catch((error) => { output.textContent = `failed: ${error.message}`; });
  });
}

const log = $('log');
function record(event, args) {
  const item = document.createElement('li');
  item.textContent = `${new Date().toLocaleTimeString()} ${event} ${args.map(describe).join(' ')}`;
  log.prepend(item);
  return item;
}

// The face's mouth is a rounded rectangle about this centre, drawn from its
// width, height and roundness (how far the corners curve: 1 is an ellipse).
// Each mouth shape pulls it towards a pose of its own; N, the closed mouth,
// is also the rest pose, taken for whatever weight the shapes leave unused.
const centre = { x: 50, y: 70 };
const rest = { width: 28, height: 2, roundness: 0.4 };
const poses = {
  A: { width: 34, height: 24, roundness: 0.6 },
  I: { width: 40, height: 8, roundness: 0.3 },
  U: { width: 14, height: 12, roundness: 1 },
  E: { width: 36, height: 14, roundness: 0.45 },
  O: { width: 22, height: 22, roundness: 1 },
  N: rest,
};
const mouthShape = $('mouth');
const bars = Object.fromEntries(
  Object.keys(poses).map((phoneme) => [phoneme, $(`weight-${phoneme}`)]));

// Only attributes change from frame to frame, and nothing is read back, so
// an update costs a repaint of the face and no layout.
function drawFace(shapes) {
  const weights = Object.fromEntries(Object.keys(poses).map((phoneme) => [phoneme, 0]));
  for (const { phoneme, weight } of shapes) {
    if (phoneme in weights) weights[phoneme] = Math.min(1, Math.max(0, weight));
  }
  // Weights adding up to more than one share the mouth out between them.
  const total = Object.values(weights).reduce((sum, weight) => sum + weight, 0);
  const scale = total > 1 ? 1 / total : 1;
  const blend = (key) => Object.entries(weights).reduce(
    (value, [phoneme, weight]) => value + weight * scale * poses[phoneme][key],
    (1 - Math.min(1, total)) * rest[key]);
  const width = blend('width');
  const height = blend('height');
  mouthShape.setAttribute('x', centre.x - width / 2);
  mouthShape.setAttribute('y', centre.y - height / 2);
  mouthShape.setAttribute('width', width);
  mouthShape.setAttribute('height', height);
  mouthShape.setAttribute('rx', (blend('roundness') * width) / 2);
  mouthShape.setAttribute('ry', height / 2);
  for (const [phoneme, bar] of Object.entries(bars)) {
    bar.setAttribute('value', weights[phoneme]);
  }
}
drawFace([]);

// Mouth shapes come once a frame: one line that updates in place.
let mouth;
let mouthCount = 0;
function showMouth(shapes) {
  drawFace(shapes);
  mouthCount += 1;
  const weights = shapes.length === 0 ? 'reset'
    : shapes.map((s) => `${s.phoneme} ${s.weight.toFixed(2)}`).join('  ');
  if (!mouth || !mouth.isConnected) mouth = record('NativeMouthType', []);
  mouth.textContent = `NativeMouthType ×${mouthCount}: ${weights}`;
  // Speech has stopped: the next one gets a line of its own.
  if (shapes.length === 0) { mouth = undefined; mouthCount = 0; }
}

// The text a recognition hears so far: one line per request, growing in place.
const heard = new Map();
function showHeard({ id, text: words }) {
  let line = heard.get(id);
  if (!line || !line.isConnected) {
    line = record('NativeRecordAsrContent', []);
    heard.set(id, line);
  }
  line.textContent = `NativeRecordAsrContent #${id}: ${words}`;
}

const shown = { NativeMouthType: showMouth, NativeRecordAsrContent: showHeard };
for (const event of bridge.events) {
  bridge.on(event, shown[event] ?? ((...args) => record(event, args)));
}
$('clear').addEventListener('click', () => {
  log.replaceChildren();
  heard.clear();
  mouth = undefined;
  mouthCount = 0;
});
