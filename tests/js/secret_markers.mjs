// The credential markers of tests/support/secret_markers.h, by their C++
// names: the page's tests put them where the shell's tests do.
import { readFileSync } from 'node:fs';

const header = readFileSync(new URL('../support/secret_markers.h', import.meta.url), 'utf8');
const lines = /^inline constexpr char (k[A-Za-z]+)\[\] = "(MRK[A-Za-z0-9]+)";$/gm;
export const markers = Object.fromEntries([...header.matchAll(lines)].map((m) => [m[1], m[2]]));
