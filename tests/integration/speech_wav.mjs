// Compares one utterance as the synthesis peer sent it (16-bit little-endian
// PCM at 24 kHz) with what the player made of it:
//  - PLAYED, the output sink's WAV (32-bit float, the device's rate, a whole
//    multiple of 24 kHz): every sample of the utterance, in order, none lost,
//    repeated or split by silence, at the frames where the mixer's
//    interpolation lands on them;
//  - UPLOADED, the WAV the page's answer points at: a 44-byte header of
//    24 kHz 16-bit mono and exactly the bytes sent.
//
// usage: node speech_wav.mjs SENT.pcm PLAYED.wav UPLOADED.wav
import { readFileSync } from 'node:fs';

const [sentPath, playedPath, uploadedPath] = process.argv.slice(2);
const sent = readFileSync(sentPath);
const played = readFileSync(playedPath);
const uploaded = readFileSync(uploadedPath);

function fail(message) {
  console.error(`speech_wav: ${message}`);
  process.exit(1);
}

// The chunks of a RIFF file by id; the data chunk runs to its stated size.
function chunks(file) {
  if (file.toString('latin1', 0, 4) !== 'RIFF' || file.toString('latin1', 8, 12) !== 'WAVE') {
    fail('not a WAV file');
  }
  const found = {};
  for (let at = 12; at + 8 <= file.length;) {
    const id = file.toString('latin1', at, at + 4);
    const size = file.readUInt32LE(at + 4);
    found[id] = file.subarray(at + 8, at + 8 + size);
    at += 8 + size + (size & 1);
  }
  return found;
}

// The uploaded WAV: its header fields and its data, byte for byte.
const header = Buffer.alloc(44);
header.write('RIFF', 0, 'latin1');
header.writeInt32LE(sent.length + 36, 4);
header.write('WAVEfmt ', 8, 'latin1');
header.writeInt32LE(16, 16);
header.writeUInt16LE(1, 20);
header.writeUInt16LE(1, 22);
header.writeInt32LE(24000, 24);
header.writeInt32LE(48000, 28);
header.writeUInt16LE(2, 32);
header.writeUInt16LE(16, 34);
header.write('data', 36, 'latin1');
header.writeInt32LE(sent.length, 40);
if (!uploaded.equals(Buffer.concat([header, sent]))) {
  fail(`the uploaded WAV (${uploaded.length} bytes) is not the header and the ${sent.length} bytes sent`);
}

// The played WAV.
const { 'fmt ': format, data } = chunks(played);
if (!format || !data) fail('the played WAV has no format or no data');
const [encoding, channels, rate, bits] = [format.readUInt16LE(0), format.readUInt16LE(2),
  format.readUInt32LE(4), format.readUInt16LE(14)];
if (encoding !== 3 || bits !== 32) fail(`the played WAV is not 32-bit float (${encoding}/${bits})`);
if (rate % 24000 !== 0) fail(`the device rate ${rate} is not a multiple of 24 kHz`);
const step = rate / 24000;
const frames = data.length / (4 * channels);
const at = (frame) => data.readFloatLE(4 * frame * channels);

// What the player makes of each sample: s / 32767, within [-1, 1], in float.
const expected = (i) => Math.max(-1, Math.min(1, Math.fround(sent.readInt16LE(2 * i) / 32767)));
const count = sent.length / 2;
const first = Array.from({ length: count }, (_, i) => i).find((i) => sent.readInt16LE(2 * i) !== 0);
if (first === undefined) fail('the peer sent only silence');

// The first sound played is the first sent sample, or the interpolation
// just before it.
let start = 0;
while (start < frames && at(start) === 0) start += 1;
const candidates = [start, start + 1, start + step - 1].filter((f) => f < frames
  && at(f) === expected(first));
if (candidates.length === 0) fail(`the first sound played (frame ${start}) is not the first sent`);
const origin = candidates[0] - first * step;
for (let i = 0; i < count; i += 1) {
  const frame = origin + i * step;
  if (frame >= frames) fail(`the utterance stops at sample ${i} of ${count}`);
  if (frame >= 0 && at(frame) !== Math.fround(expected(i))) {
    fail(`sample ${i} played as ${at(frame)}, sent as ${expected(i)}`);
  }
}
console.log(`speech_wav: ${count} samples played in order at ${rate} Hz, the upload is the WAV of them`);
