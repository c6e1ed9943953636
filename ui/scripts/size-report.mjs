// Prints every file of dist/ with its size as the program stores it (one Brotli stream
// at the highest quality) and uncompressed, beside the reference build's main script.
// Run after `vite build`: node scripts/size-report.mjs

import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

const dist = new URL('../dist', import.meta.url).pathname;
const reference = { name: 'reference main script', stored: 65542, uncompressed: 231489 };
const referenceTotal = { stored: 69140, uncompressed: 238920 };

function filesUnder(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? filesUnder(path) : [path];
  });
}

const rows = filesUnder(dist)
  .map((path) => {
    const bytes = readFileSync(path);
    const stored = brotliCompressSync(bytes, {
      params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length },
    }).length;
    return { key: '/' + relative(dist, path), stored, uncompressed: bytes.length };
  })
  .sort((a, b) => a.key.localeCompare(b.key));

const pad = (text, width) => String(text).padStart(width);
const line = (key, stored, uncompressed, note = '') =>
  console.log(`${key.padEnd(64)}${pad(stored, 9)}${pad(uncompressed, 13)}  ${note}`);

line('key', 'stored', 'uncompressed');
for (const row of rows) {
  const isMain = /^\/assets\/index-[^/]+\.js$/.test(row.key);
  const note = isMain ? `${((100 * row.stored) / reference.stored).toFixed(1)} % of the ${reference.name}` : '';
  line(row.key, row.stored, row.uncompressed, note);
}
const total = rows.reduce((sum, r) => ({ stored: sum.stored + r.stored, uncompressed: sum.uncompressed + r.uncompressed }), {
  stored: 0,
  uncompressed: 0,
});
const scripts = rows.filter((r) => r.key.endsWith('.js') || r.key.endsWith('.html') || r.key.endsWith('.css'));
const code = scripts.reduce((sum, r) => sum + r.stored, 0);
line('total', total.stored, total.uncompressed, `reference build: ${referenceTotal.stored} stored, ${referenceTotal.uncompressed} uncompressed`);
line('total without font files', code, scripts.reduce((sum, r) => sum + r.uncompressed, 0),
  `${((100 * code) / referenceTotal.stored).toFixed(1)} % of the reference build's stored bytes`);
