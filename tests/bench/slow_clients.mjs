// The local web server while SLOW connections hold on: each sends half a
// request and then one header byte a second, and never finishes. Meanwhile
// ordinary clients fetch a page, one at a time, as a web view would; their
// latency is printed with and without the slow crowd, and every answer
// must be whole.
//
//   node slow_clients.mjs BASE_URL PATH SLOW REQUESTS
import http from 'node:http';
import net from 'node:net';

const [base, path, slowCount, requests] = [process.argv[2], process.argv[3], Number(process.argv[4]), Number(process.argv[5])];
const url = new URL(path, base);
const agent = new http.Agent({ keepAlive: false });

const fetchOnce = () => new Promise((resolve, reject) => {
  const start = process.hrtime.bigint();
  const request = http.get(url, { agent }, (response) => {
    let bytes = 0;
    response.on('data', (chunk) => { bytes += chunk.length; });
    response.on('end', () => resolve({ ms: Number(process.hrtime.bigint() - start) / 1e6, status: response.statusCode, bytes }));
  });
  request.setTimeout(10000, () => request.destroy(new Error('no answer in 10 s')));
  request.on('error', reject);
});

async function measure(label) {
  const times = [];
  let size = -1;
  for (let i = 0; i < requests; ++i) {
    const got = await fetchOnce();
    if (got.status !== 200) throw new Error(`${label}: status ${got.status}`);
    if (size >= 0 && got.bytes !== size) throw new Error(`${label}: ${got.bytes} bytes, then ${size}`);
    size = got.bytes;
    times.push(got.ms);
  }
  times.sort((a, b) => a - b);
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))].toFixed(2);
  console.log(`${label}: ${requests} requests of ${size} bytes, p50 ${at(0.5)} ms, p99 ${at(0.99)} ms, max ${times.at(-1).toFixed(2)} ms`);
}

const slow = [];
let slowClosed = 0;
function openSlow() {
  return new Promise((resolve) => {
    const socket = net.connect(Number(url.port), url.hostname, () => {
      socket.write(`GET ${path} HTTP/1.1\r\nHost: ${url.host}\r\nX-Slow: `);
      resolve();
    });
    socket.on('error', () => {});
    socket.on('close', () => { slowClosed += 1; });
    slow.push(socket);
  });
}

await measure('alone');
for (let i = 0; i < slowCount; ++i) await openSlow();
const trickle = setInterval(() => { for (const socket of slow) if (!socket.destroyed) socket.write('x'); }, 1000);
await new Promise((resolve) => setTimeout(resolve, 2000));
await measure(`beside ${slowCount} slow connections`);
clearInterval(trickle);
console.log(`slow connections the server closed meanwhile: ${slowClosed} of ${slowCount}`);
for (const socket of slow) socket.destroy();
