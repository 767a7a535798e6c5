// Floods the headless player's bridge: RATE page messages a second for
// SECONDS once the first page has loaded, and reads every answer. Each second
// it prints what was sent and answered, the backlog and the player's resident
// memory, and at the end whether the bridge kept up and how far memory grew.
//
//   node bridge_flood.mjs RATE SECONDS PLAYER [PLAYER ARGS...]
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createInterface } from 'node:readline';

const [rate, seconds] = process.argv.slice(2, 4).map(Number);
const [player, ...args] = process.argv.slice(4);
const child = spawn(player, ['--headless', ...args], { stdio: ['pipe', 'pipe', 'inherit'] });

const rssKb = () => {
  const status = readFileSync(`/proc/${child.pid}/status`, 'utf8');
  return Number(/VmRSS:\s+(\d+)/.exec(status)[1]);
};

// A mix the front-end sends: mostly reads, some writes to the preferences.
const message = (id) => {
  if (id % 10 === 0) return `{"method":"NativeStorageSet","id":${id},"key":"k${id % 100}","value":"v${id}"}`;
  if (id % 2 === 0) return `{"method":"NativeStorageGet","id":${id},"key":"k${id % 100}"}`;
  return `{"method":"NativeGetVersion","id":${id}}`;
};

let sent = 0;
let answered = 0;
let loaded = false;
const samples = [];
const lines = createInterface({ input: child.stdout });
lines.on('line', (line) => {
  if (line.startsWith(':load ')) {
    if (!loaded) setTimeout(flood, 500);  // the page's own start-up first
    loaded = true;
  } else if (/^(if\(window\.NativeStorageSet\d|window\.Native(StorageGet|GetVersion)\d)/.test(line)) {
    answered += 1;
  }
});

let writable = true;
child.stdin.on('drain', () => { writable = true; });

function flood() {
  const start = Date.now();
  const baseline = rssKb();
  console.log(`flood: ${rate} messages/s for ${seconds} s; RSS before ${(baseline / 1024).toFixed(1)} MB`);
  console.log('second  sent    answered  backlog  RSS MB');
  let second = 0;
  const tick = setInterval(() => {
    // Sends what is due by now, 10 ms at a time; a full pipe is the
    // player's back-pressure, and sending waits for it to drain.
    const due = Math.min(rate * seconds, Math.floor(((Date.now() - start) / 1000) * rate));
    let batch = '';
    while (writable && sent < due) {
      batch += message(sent + 1) + '\n';
      sent += 1;
      if (batch.length > 64 * 1024) {
        writable = child.stdin.write(batch);
        batch = '';
      }
    }
    if (batch) writable = child.stdin.write(batch);
  }, 10);
  const report = setInterval(() => {
    second += 1;
    const rss = rssKb();
    samples.push(rss);
    console.log(`${String(second).padStart(6)}  ${String(sent).padStart(7)} ${String(answered).padStart(9)}  ${String(sent - answered).padStart(7)}  ${(rss / 1024).toFixed(1).padStart(6)}`);
    if (second >= seconds) {
      clearInterval(tick);
      clearInterval(report);
      finish(baseline);
    }
  }, 1000);
}

function finish(baseline) {
  const waitStart = Date.now();
  const done = setInterval(() => {
    if (answered < sent && Date.now() - waitStart < 30000) return;
    clearInterval(done);
    const half = samples.slice(Math.floor(samples.length / 2));
    console.log(`sent ${sent}, answered ${answered} (${(answered / seconds).toFixed(0)}/s over the flood), ` +
                `drained ${((Date.now() - waitStart) / 1000).toFixed(1)} s after it`);
    console.log(`RSS: before ${(baseline / 1024).toFixed(1)} MB, peak ${(Math.max(...samples) / 1024).toFixed(1)} MB, ` +
                `second half ${(Math.min(...half) / 1024).toFixed(1)}–${(Math.max(...half) / 1024).toFixed(1)} MB, ` +
                `end ${(samples.at(-1) / 1024).toFixed(1)} MB`);
    child.stdin.end();
    child.on('exit', (code) => process.exit(answered === sent && code === 0 ? 0 : 1));
  }, 100);
}
