// The microphone's side of a recognition end to end.
//
//   node recording_wav.mjs make SPEECH.wav OUT.wav
//     OUT: SPEECH (16-bit mono, any rate) at 16 kHz, by linear interpolation,
//     so the player's file microphone takes it as it is.
//   node recording_wav.mjs check INPUT.wav HEARD.pcm ARRIVALS UPLOADED.wav
//     UPLOADED is a 16 kHz 16-bit mono WAV of INPUT as the microphone
//     captured it — every sample in order from the start, none lost or
//     repeated, then silence. The recognition peer heard (HEARD) exactly that,
//     but for the last few segments when the session ended with them still
//     queued (a close drops what has not gone out), in 10 ms messages that
//     arrived at 100 a second, give or take 2 (ARRIVALS: a steady-clock
//     microsecond count per message).
import { readFileSync, writeFileSync } from 'node:fs';

const [command, ...files] = process.argv.slice(2);

function fail(message) {
  console.error(`recording_wav: ${message}`);
  process.exit(1);
}

// The fields of a 16-bit PCM WAV and its samples.
function readWav(path) {
  const file = readFileSync(path);
  if (file.toString('latin1', 0, 4) !== 'RIFF' || file.toString('latin1', 8, 12) !== 'WAVE') {
    fail(`${path} is not a WAV file`);
  }
  const wav = {};
  for (let at = 12; at + 8 <= file.length;) {
    const id = file.toString('latin1', at, at + 4);
    // A stream's writer may not know the data's size: it runs to the end.
    const size = Math.min(file.readUInt32LE(at + 4), file.length - at - 8);
    if (id === 'fmt ') {
      wav.format = file.readUInt16LE(at + 8);
      wav.channels = file.readUInt16LE(at + 10);
      wav.rate = file.readUInt32LE(at + 12);
      wav.bits = file.readUInt16LE(at + 22);
    } else if (id === 'data') {
      wav.data = file.subarray(at + 8, at + 8 + size);
    }
    at += 8 + size + (size & 1);
  }
  if (wav.format !== 1 || wav.bits !== 16 || wav.channels !== 1 || !wav.data) {
    fail(`${path} is not 16-bit mono PCM`);
  }
  return wav;
}

function header(rate, bytes) {
  const out = Buffer.alloc(44);
  out.write('RIFF', 0, 'latin1');
  out.writeInt32LE(bytes + 36, 4);
  out.write('WAVEfmt ', 8, 'latin1');
  out.writeInt32LE(16, 16);
  out.writeUInt16LE(1, 20);
  out.writeUInt16LE(1, 22);
  out.writeInt32LE(rate, 24);
  out.writeInt32LE(rate * 2, 28);
  out.writeUInt16LE(2, 32);
  out.writeUInt16LE(16, 34);
  out.write('data', 36, 'latin1');
  out.writeInt32LE(bytes, 40);
  return out;
}

function make(speechPath, outPath) {
  const speech = readWav(speechPath);
  const samples = speech.data.length / 2;
  const step = speech.rate / 16000;
  const count = Math.floor((samples - 1) / step) + 1;
  const data = Buffer.alloc(count * 2);
  for (let i = 0; i < count; i += 1) {
    const position = i * step;
    const index = Math.floor(position);
    const a = speech.data.readInt16LE(2 * index);
    const b = index + 1 < samples ? speech.data.readInt16LE(2 * index + 2) : a;
    data.writeInt16LE(Math.round(a + (b - a) * (position - index)), 2 * i);
  }
  writeFileSync(outPath, Buffer.concat([header(16000, data.length), data]));
}

// What the microphone makes of a 16-bit sample: read as s / 32768, then
// scaled by 32767 and rounded half to even.
function captured(sample) {
  const scaled = (sample / 32768) * 32767;
  const floor = Math.floor(scaled);
  const fraction = scaled - floor;
  if (fraction > 0.5 || (fraction === 0.5 && floor % 2 !== 0)) return floor + 1;
  return floor;
}

function check(inputPath, heardPath, arrivalsPath, uploadedPath) {
  const input = readWav(inputPath);
  const heard = readFileSync(heardPath);
  const uploadedFile = readFileSync(uploadedPath);
  const uploaded = uploadedFile.subarray(44);
  if (!uploadedFile.subarray(0, 44).equals(header(16000, uploaded.length))) {
    fail('the uploaded WAV does not have a 16 kHz 16-bit mono header for its data');
  }
  // A tenth of a second: what a loaded machine's last frame or two may leave
  // queued when the session closes the connection.
  const unsent = uploaded.length - heard.length;
  if (unsent < 0 || unsent > 10 * 320 || !uploaded.subarray(0, heard.length).equals(heard)) {
    fail(`the peer heard ${heard.length} bytes, not the upload's first ${uploaded.length} bytes`
      + ' but for at most ten segments');
  }
  if (uploaded.length % 320 !== 0) fail(`${uploaded.length} bytes are not whole 10 ms segments`);
  const inputSamples = input.data.length / 2;
  const uploadedSamples = uploaded.length / 2;
  if (uploadedSamples < inputSamples) fail('the recording stops before the speech does');
  for (let i = 0; i < uploadedSamples; i += 1) {
    const expected = i < inputSamples ? captured(input.data.readInt16LE(2 * i)) : 0;
    if (uploaded.readInt16LE(2 * i) !== expected) {
      fail(`sample ${i} was sent as ${uploaded.readInt16LE(2 * i)}, captured as ${expected}`);
    }
  }
  const arrivals = readFileSync(arrivalsPath, 'utf8').trim().split('\n').map(Number);
  if (arrivals.length !== heard.length / 320) {
    fail(`${arrivals.length} messages for ${heard.length / 320} segments heard`);
  }
  const seconds = (arrivals.at(-1) - arrivals[0]) / 1e6;
  const rate = (arrivals.length - 1) / seconds;
  if (Math.abs(rate - 100) > 2) fail(`${rate.toFixed(1)} messages a second`);
  console.log(`recording_wav: ${arrivals.length} segments at ${rate.toFixed(1)} a second, `
    + `${unsent / 320} left unsent at the end; the upload is what was captured`);
}

if (command === 'make' && files.length === 2) make(...files);
else if (command === 'check' && files.length === 4) check(...files);
else fail('usage: recording_wav.mjs make SPEECH.wav OUT.wav | check INPUT.wav HEARD.pcm ARRIVALS UPLOADED.wav');
