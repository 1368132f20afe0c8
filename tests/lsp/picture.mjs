// Draws a terminal screen that tmux captured with its colours (capture-pane
// -e: SGR escape sequences) as HTML, and takes its picture in headless
// Chromium (Debian's, driven by playwright-core from tests/web).
// Usage: node picture.mjs SCREEN.ansi OUT.png
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.join(here, '../..');
const [input, out] = process.argv.slice(2);
const screen = fs.readFileSync(input, 'utf8');

// xterm's 256 colours.
const base = ['#000000', '#cd0000', '#00cd00', '#cdcd00', '#0000ee', '#cd00cd', '#00cdcd', '#e5e5e5',
  '#7f7f7f', '#ff0000', '#00ff00', '#ffff00', '#5c5cff', '#ff00ff', '#00ffff', '#ffffff'];
function colour(n) {
  if (n < 16) return base[n];
  if (n < 232) {
    const v = [0, 95, 135, 175, 215, 255];
    n -= 16;
    return `rgb(${v[Math.floor(n / 36)]},${v[Math.floor(n / 6) % 6]},${v[n % 6]})`;
  }
  const g = 8 + (n - 232) * 10;
  return `rgb(${g},${g},${g})`;
}

const FG = '#e5e5e5';
const BG = '#1e1e1e';
let state = { fg: null, bg: null, bold: false, underline: false, reverse: false, italic: false };
const reset = () => ({ fg: null, bg: null, bold: false, underline: false, reverse: false, italic: false });
function apply(codes) {
  const c = codes.length ? codes.map(Number) : [0];
  for (let i = 0; i < c.length; ++i) {
    const n = c[i];
    if (n === 0) state = reset();
    else if (n === 1) state.bold = true;
    else if (n === 3) state.italic = true;
    else if (n === 4) state.underline = true;
    else if (n === 7) state.reverse = true;
    else if (n === 22) state.bold = false;
    else if (n === 23) state.italic = false;
    else if (n === 24) state.underline = false;
    else if (n === 27) state.reverse = false;
    else if (n >= 30 && n <= 37) state.fg = colour(n - 30);
    else if (n >= 90 && n <= 97) state.fg = colour(n - 90 + 8);
    else if (n >= 40 && n <= 47) state.bg = colour(n - 40);
    else if (n >= 100 && n <= 107) state.bg = colour(n - 100 + 8);
    else if (n === 39) state.fg = null;
    else if (n === 49) state.bg = null;
    else if ((n === 38 || n === 48) && c[i + 1] === 5) { state[n === 38 ? 'fg' : 'bg'] = colour(c[i + 2]); i += 2; }
    else if ((n === 38 || n === 48) && c[i + 1] === 2) {
      state[n === 38 ? 'fg' : 'bg'] = `rgb(${c[i + 2]},${c[i + 3]},${c[i + 4]})`;
      i += 4;
    }
  }
}
const escape = (t) => t.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
function span(text) {
  if (!text) return '';
  let fg = state.fg || FG;
  let bg = state.bg || BG;
  if (state.reverse) [fg, bg] = [bg, fg];
  const style = [`color:${fg}`, `background:${bg}`];
  if (state.bold) style.push('font-weight:bold');
  if (state.italic) style.push('font-style:italic');
  if (state.underline) style.push('text-decoration:underline');
  return `<span style="${style.join(';')}">${escape(text)}</span>`;
}

const lines = screen.replace(/\n$/, '').split('\n').map((line) => {
  let html = '';
  let at = 0;
  for (const m of line.matchAll(/\x1b\[([0-9;]*)m/g)) {
    html += span(line.slice(at, m.index));
    apply(m[1] ? m[1].split(';') : []);
    at = m.index + m[0].length;
  }
  html += span(line.slice(at));
  return html;
});
const html = `<!DOCTYPE html><meta charset="utf-8"><style>
body { margin: 0; background: ${BG}; }
pre { margin: 0; padding: 10px 12px; font: 14px/19px "DejaVu Sans Mono", monospace; display: inline-block;
      background: ${BG}; color: ${FG}; white-space: pre; }
</style><pre>${lines.join('\n')}</pre>`;

const { chromium } = createRequire(path.join(repo, 'tests/web/package.json'))('playwright-core');
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
const page = await browser.newPage({ deviceScaleFactor: 1 });
await page.setContent(html);
await page.locator('pre').screenshot({ path: out });
await browser.close();
