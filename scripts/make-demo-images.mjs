#!/usr/bin/env node
// Draws the pictures that ship with the demo site (logos, the crop tool's
// placeholder, five front pictures with their 480x270 front images) on a
// canvas in headless Chromium and writes them into files/images/.
//
//   node scripts/make-demo-images.mjs [output folder]
//
// The drawings are seeded, so running it again gives the same pictures
// (up to the JPEG encoder of the Chromium in use). Every JPEG is kept under
// the byte budget by lowering its quality step by step.

import { createRequire } from 'node:module';
import { mkdirSync, writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const outDir = path.resolve(process.argv[2] || path.join(root, 'files', 'images'));
const jpegBudget = 95 * 1024;

// playwright-core is a dependency of the browser tests; take it from there.
const requireFromTests = createRequire(path.join(root, 'tests', 'browser', 'package.json'));
const playwright = await import(pathToFileURL(requireFromTests.resolve('playwright-core')).href);
const chromium = playwright.chromium || playwright.default.chromium;

const profile = mkdtempSync(path.join(tmpdir(), 'quorvel-images-'));
const browser = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});

try {
  const page = await browser.newPage();
  await page.setContent('<!doctype html><html><body></body></html>');
  await page.addScriptTag({ content: drawingCode() });

  const pictures = [
    { name: 'logo80.png', scene: 'logo', w: 300, h: 64, type: 'png' },
    { name: 'logo50.png', scene: 'logo', w: 190, h: 40, type: 'png' },
    { name: 'upload.png', scene: 'upload', w: 600, h: 338, type: 'png' },
  ];
  const scenes = ['skyline', 'markets', 'mountains', 'stadium', 'circuit'];
  scenes.forEach((scene, i) => {
    pictures.push({ name: `demo${i + 1}.jpg`, scene, w: 1600, h: 1000, type: 'jpeg' });
    pictures.push({ name: `demo${i + 1}_480x270.jpg`, scene, w: 480, h: 270, type: 'jpeg', front: true });
  });

  mkdirSync(outDir, { recursive: true });
  for (const p of pictures) {
    let quality = 0.88;
    let bytes;
    for (;;) {
      const dataUrl = await page.evaluate((args) => window.renderPicture(args), { ...p, quality });
      bytes = Buffer.from(dataUrl.slice(dataUrl.indexOf(',') + 1), 'base64');
      if (p.type !== 'jpeg' || bytes.length <= jpegBudget || quality <= 0.5) break;
      quality -= 0.04;
    }
    writeFileSync(path.join(outDir, p.name), bytes);
    console.log(`${p.name.padEnd(22)} ${p.w}x${p.h} ${(bytes.length / 1024).toFixed(1)} KB` +
      (p.type === 'jpeg' ? ` q=${quality.toFixed(2)}` : ''));
  }
} finally {
  await browser.close();
  rmSync(profile, { recursive: true, force: true });
}

// Everything below runs inside the page.
function drawingCode() {
  return String.raw`
(function () {
  function rng(seed) {
    return function () {
      seed |= 0; seed = (seed + 0x6D2B79F5) | 0;
      var t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
      t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
  }
  function vgrad(ctx, y0, y1, stops) {
    var g = ctx.createLinearGradient(0, y0, 0, y1);
    stops.forEach(function (s) { g.addColorStop(s[0], s[1]); });
    return g;
  }
  function glow(ctx, x, y, r, colour, alpha) {
    var g = ctx.createRadialGradient(x, y, 0, x, y, r);
    g.addColorStop(0, colour.replace('A', alpha));
    g.addColorStop(1, colour.replace('A', 0));
    ctx.fillStyle = g;
    ctx.fillRect(x - r, y - r, 2 * r, 2 * r);
  }
  function vignette(ctx, w, h, strength) {
    var g = ctx.createRadialGradient(w / 2, h / 2, Math.min(w, h) * 0.35, w / 2, h / 2, Math.max(w, h) * 0.75);
    g.addColorStop(0, 'rgba(0,0,0,0)');
    g.addColorStop(1, 'rgba(0,0,0,' + strength + ')');
    ctx.fillStyle = g;
    ctx.fillRect(0, 0, w, h);
  }

  // ---- scenes, all drawn on a 1600 x 1000 canvas -------------------------

  function skyline(ctx, W, H) {
    var r = rng(11), horizon = 720;
    ctx.fillStyle = vgrad(ctx, 0, horizon, [[0, '#0a1630'], [0.45, '#33285a'], [0.78, '#c4625a'], [1, '#ffb46b']]);
    ctx.fillRect(0, 0, W, horizon);
    for (var s = 0; s < 140; s++) {
      ctx.fillStyle = 'rgba(255,255,255,' + (0.2 + r() * 0.6) * (1 - s / 160) + ')';
      ctx.fillRect(r() * W, r() * horizon * 0.45, 1.6, 1.6);
    }
    glow(ctx, 1130, 650, 420, 'rgba(255,190,120,A)', 0.55);
    ctx.fillStyle = '#ffd9a0';
    ctx.beginPath(); ctx.arc(1130, 660, 70, 0, Math.PI * 2); ctx.fill();

    function layer(colour, minH, maxH, minW, maxW, windows, seed) {
      var lr = rng(seed), x = -20, blocks = [];
      while (x < W + 20) {
        var bw = minW + lr() * (maxW - minW), bh = minH + lr() * (maxH - minH);
        blocks.push([x, bw, bh, lr()]);
        x += bw + lr() * 6;
      }
      blocks.forEach(function (b) {
        var top = horizon - b[2];
        ctx.fillStyle = colour;
        ctx.fillRect(b[0], top, b[1], b[2]);
        if (b[3] > 0.8) { ctx.fillRect(b[0] + b[1] / 2 - 2, top - 60, 4, 60); }
        else if (b[3] > 0.6) {
          ctx.beginPath(); ctx.moveTo(b[0], top); ctx.lineTo(b[0] + b[1] / 2, top - b[1] * 0.4);
          ctx.lineTo(b[0] + b[1], top); ctx.fill();
        }
        if (!windows) return;
        for (var wy = top + 14; wy < horizon - 10; wy += 16) {
          for (var wx = b[0] + 8; wx < b[0] + b[1] - 10; wx += 13) {
            var lit = lr();
            if (lit > 0.55) {
              ctx.fillStyle = 'rgba(255,' + (200 + Math.floor(lr() * 40)) + ',120,' + (0.35 + lit * 0.5) + ')';
              ctx.fillRect(wx, wy, 6, 8);
            }
          }
        }
      });
    }
    layer('rgba(60,45,90,0.75)', 120, 330, 50, 120, false, 3);
    layer('#1d1733', 80, 260, 60, 150, true, 5);
    layer('#0f0c1c', 40, 150, 80, 200, true, 9);

    ctx.fillStyle = vgrad(ctx, horizon, H, [[0, '#2a2140'], [1, '#07060d']]);
    ctx.fillRect(0, horizon, W, H - horizon);
    ctx.save();
    ctx.globalAlpha = 0.35;
    ctx.translate(0, 2 * horizon);
    ctx.scale(1, -1);
    ctx.drawImage(ctx.canvas, 0, horizon - 280, W, 280, 0, horizon - 280, W, 280);
    ctx.restore();
    for (var k = 0; k < 260; k++) {
      var y = horizon + 6 + r() * (H - horizon);
      var x = 1130 + (r() - 0.5) * (160 + (y - horizon) * 0.9);
      ctx.fillStyle = 'rgba(255,200,140,' + (0.15 + r() * 0.35) + ')';
      ctx.fillRect(x, y, 20 + r() * 70, 2);
    }
    vignette(ctx, W, H, 0.45);
  }

  function markets(ctx, W, H) {
    var r = rng(21);
    ctx.fillStyle = vgrad(ctx, 0, H, [[0, '#0d1726'], [1, '#05080f']]);
    ctx.fillRect(0, 0, W, H);
    glow(ctx, 1200, 250, 700, 'rgba(40,120,255,A)', 0.18);
    ctx.strokeStyle = 'rgba(140,170,220,0.10)';
    ctx.lineWidth = 1;
    for (var gx = 0; gx <= W; gx += 80) { ctx.beginPath(); ctx.moveTo(gx + 0.5, 0); ctx.lineTo(gx + 0.5, H); ctx.stroke(); }
    for (var gy = 0; gy <= H; gy += 80) { ctx.beginPath(); ctx.moveTo(0, gy + 0.5); ctx.lineTo(W, gy + 0.5); ctx.stroke(); }

    var n = 64, step = (W - 160) / n, price = 620, candles = [];
    for (var i = 0; i < n; i++) {
      var trend = i < 40 ? -2.5 : 4.5;
      var open = price, close = price - trend * 4 - (r() - 0.5) * 60;
      var high = Math.min(open, close) - r() * 30, low = Math.max(open, close) + r() * 30;
      candles.push([open, close, high, low]);
      price = close;
    }
    ctx.beginPath();
    ctx.moveTo(40, H);
    candles.forEach(function (c, i) { ctx.lineTo(40 + i * step + step / 2, c[1]); });
    ctx.lineTo(40 + (n - 1) * step + step / 2, H);
    ctx.closePath();
    ctx.fillStyle = vgrad(ctx, 200, H, [[0, 'rgba(46,204,140,0.35)'], [1, 'rgba(46,204,140,0)']]);
    ctx.fill();
    candles.forEach(function (c, i) {
      var x = 40 + i * step, up = c[1] < c[0];
      ctx.strokeStyle = ctx.fillStyle = up ? '#2ecc8c' : '#ff4d5e';
      ctx.lineWidth = 2;
      ctx.beginPath(); ctx.moveTo(x + step / 2, c[2]); ctx.lineTo(x + step / 2, c[3]); ctx.stroke();
      ctx.fillRect(x + 3, Math.min(c[0], c[1]), step - 6, Math.max(3, Math.abs(c[1] - c[0])));
    });
    ctx.beginPath();
    candles.forEach(function (c, i) {
      var from = Math.max(0, i - 7), sum = 0;
      for (var j = from; j <= i; j++) sum += candles[j][1];
      var y = sum / (i - from + 1), x = 40 + i * step + step / 2;
      if (i) ctx.lineTo(x, y); else ctx.moveTo(x, y);
    });
    ctx.strokeStyle = '#ffc34d'; ctx.lineWidth = 4; ctx.stroke();

    ctx.fillStyle = 'rgba(255,255,255,0.08)';
    ctx.font = 'bold 260px "Liberation Sans", Arial, sans-serif';
    ctx.fillText('+2.4%', 80, 330);
    ctx.fillStyle = 'rgba(200,215,240,0.55)';
    ctx.font = '26px "Liberation Mono", monospace';
    for (var t = 0; t < 10; t++) ctx.fillText((4200 + t * 35).toFixed(0), W - 110, H - 60 - t * 92);
    for (var b = 0; b < n; b++) {
      var v = 40 + r() * 110;
      ctx.fillStyle = candles[b][1] < candles[b][0] ? 'rgba(46,204,140,0.35)' : 'rgba(255,77,94,0.35)';
      ctx.fillRect(40 + b * step + 3, H - v, step - 6, v);
    }
    vignette(ctx, W, H, 0.5);
  }

  function mountains(ctx, W, H) {
    var r = rng(31), lake = 780;
    ctx.fillStyle = vgrad(ctx, 0, lake, [[0, '#4d7fb8'], [0.55, '#a9c4dc'], [0.85, '#f6d6b0'], [1, '#f9c98f']]);
    ctx.fillRect(0, 0, W, lake);
    glow(ctx, 420, 560, 380, 'rgba(255,236,200,A)', 0.7);

    function ridge(base, amp, rough, seed, colour, snow) {
      var lr = rng(seed), pts = [], phase = [lr() * 6, lr() * 6, lr() * 6];
      for (var x = 0; x <= W; x += 8) {
        var y = base - amp * (0.55 * Math.sin(x / 260 + phase[0]) + 0.3 * Math.sin(x / 97 + phase[1]) +
          0.15 * Math.sin(x / 41 + phase[2])) - (lr() - 0.5) * rough;
        pts.push([x, y]);
      }
      ctx.beginPath();
      ctx.moveTo(0, lake);
      pts.forEach(function (p) { ctx.lineTo(p[0], p[1]); });
      ctx.lineTo(W, lake);
      ctx.closePath();
      ctx.fillStyle = colour;
      ctx.fill();
      if (snow) {
        ctx.save();
        ctx.clip();
        var top = Math.min.apply(null, pts.map(function (p) { return p[1]; }));
        ctx.fillStyle = vgrad(ctx, top, top + amp * 0.7, [[0, 'rgba(255,255,255,0.95)'], [0.5, 'rgba(240,246,255,0.55)'], [1, 'rgba(255,255,255,0)']]);
        ctx.fillRect(0, top, W, amp * 0.7);
        ctx.restore();
      }
      return pts;
    }
    ridge(470, 230, 10, 4, '#8aa3c4', true);
    ridge(580, 150, 8, 8, '#5f7ea6', false);
    ridge(660, 110, 6, 12, '#3e5a7d', false);
    ridge(730, 70, 4, 14, '#24384f', false);

    ctx.fillStyle = vgrad(ctx, lake, H, [[0, '#5d7fa3'], [1, '#182636']]);
    ctx.fillRect(0, lake, W, H - lake);
    ctx.save();
    ctx.globalAlpha = 0.4;
    ctx.translate(0, 2 * lake);
    ctx.scale(1, -1);
    ctx.drawImage(ctx.canvas, 0, lake - 220, W, 220, 0, lake - 220, W, 220);
    ctx.restore();
    for (var k = 0; k < 120; k++) {
      ctx.fillStyle = 'rgba(255,255,255,' + (0.05 + r() * 0.12) + ')';
      ctx.fillRect(r() * W, lake + r() * (H - lake), 30 + r() * 120, 2);
    }
    ctx.fillStyle = '#0f1a12';
    for (var t = 0; t < 70; t++) {
      var tx = r() * W, th = 40 + r() * 90, tw = th * 0.32, base = lake + 4;
      if (tx > 500 && tx < 1100 && r() > 0.3) continue;
      ctx.beginPath(); ctx.moveTo(tx, base - th); ctx.lineTo(tx - tw, base); ctx.lineTo(tx + tw, base); ctx.fill();
    }
    ctx.fillRect(0, lake, W, 6);
    vignette(ctx, W, H, 0.3);
  }

  function stadium(ctx, W, H) {
    var r = rng(41);
    ctx.fillStyle = vgrad(ctx, 0, H, [[0, '#070b1c'], [0.35, '#141d3d'], [1, '#0a0f1f']]);
    ctx.fillRect(0, 0, W, H);

    // stands: tiers of spectators around the bowl
    for (var tier = 0; tier < 3; tier++) {
      var top = 230 + tier * 95, bottom = top + 90;
      ctx.fillStyle = ['#1b2340', '#222c4f', '#2a365f'][tier];
      ctx.fillRect(0, top, W, bottom - top);
      for (var p = 0; p < 1100; p++) {
        var hue = Math.floor(r() * 360);
        ctx.fillStyle = r() > 0.55 ? 'hsla(' + hue + ',70%,60%,0.75)' : 'rgba(230,40,60,0.8)';
        ctx.fillRect(r() * W, top + 4 + r() * (bottom - top - 8), 3, 4);
      }
      ctx.fillStyle = 'rgba(0,0,0,0.35)';
      ctx.fillRect(0, bottom - 6, W, 6);
    }
    ctx.fillStyle = '#10162b';
    ctx.fillRect(0, 515, W, 30);
    ctx.fillStyle = '#e4233b';
    ctx.fillRect(0, 528, W, 8);

    // pitch in perspective
    var y0 = 545, y1 = H, inset0 = 190;
    ctx.save();
    ctx.beginPath();
    ctx.moveTo(inset0 - 200, y0); ctx.lineTo(W - inset0 + 200, y0); ctx.lineTo(W + 500, y1); ctx.lineTo(-500, y1);
    ctx.closePath();
    ctx.clip();
    ctx.fillStyle = '#2f8f3e';
    ctx.fillRect(0, y0, W, y1 - y0);
    for (var s = 0; s < 12; s++) {
      var a = y0 + (y1 - y0) * Math.pow(s / 12, 1.6), b = y0 + (y1 - y0) * Math.pow((s + 1) / 12, 1.6);
      ctx.fillStyle = s % 2 ? '#2a8338' : '#36a047';
      ctx.fillRect(0, a, W, b - a);
    }
    ctx.restore();
    ctx.strokeStyle = 'rgba(255,255,255,0.85)';
    ctx.lineWidth = 4;
    ctx.beginPath();
    ctx.moveTo(inset0, y0 + 20); ctx.lineTo(W - inset0, y0 + 20); ctx.lineTo(W + 260, y1); ctx.moveTo(inset0, y0 + 20); ctx.lineTo(-260, y1);
    ctx.moveTo(W / 2, y0 + 20); ctx.lineTo(W / 2, y1);
    ctx.stroke();
    ctx.beginPath(); ctx.ellipse(W / 2, 800, 230, 90, 0, 0, Math.PI * 2); ctx.stroke();
    ctx.fillStyle = '#fff';
    ctx.beginPath(); ctx.ellipse(W / 2, 800, 8, 4, 0, 0, Math.PI * 2); ctx.fill();

    // floodlights
    [[160, 70], [W - 160, 70]].forEach(function (l) {
      ctx.fillStyle = '#20263a';
      ctx.fillRect(l[0] - 6, l[1] + 40, 12, 200);
      ctx.fillStyle = '#d9e4ff';
      for (var i = 0; i < 4; i++) for (var j = 0; j < 3; j++) ctx.fillRect(l[0] - 46 + i * 24, l[1] + j * 14, 18, 10);
      glow(ctx, l[0], l[1] + 20, 360, 'rgba(200,220,255,A)', 0.55);
      ctx.save();
      ctx.globalAlpha = 0.08;
      ctx.fillStyle = '#dfe8ff';
      ctx.beginPath(); ctx.moveTo(l[0], l[1] + 20); ctx.lineTo(W / 2 - 300, H); ctx.lineTo(W / 2 + 300, H); ctx.fill();
      ctx.restore();
    });
    vignette(ctx, W, H, 0.45);
  }

  function circuit(ctx, W, H) {
    var r = rng(51);
    ctx.fillStyle = vgrad(ctx, 0, H, [[0, '#0c3b2c'], [1, '#062119']]);
    ctx.fillRect(0, 0, W, H);
    var cx = 800, cy = 500, chip = 300;
    ctx.lineCap = 'round';
    ctx.lineJoin = 'round';
    for (var t = 0; t < 88; t++) {
      var side = t % 4, k = (Math.floor(t / 4) + 0.5) / 22;
      var x, y, dx, dy;
      if (side === 0) { x = cx - chip / 2 + k * chip; y = cy - chip / 2; dx = 0; dy = -1; }
      else if (side === 1) { x = cx + chip / 2; y = cy - chip / 2 + k * chip; dx = 1; dy = 0; }
      else if (side === 2) { x = cx - chip / 2 + k * chip; y = cy + chip / 2; dx = 0; dy = 1; }
      else { x = cx - chip / 2; y = cy - chip / 2 + k * chip; dx = -1; dy = 0; }
      ctx.beginPath();
      ctx.moveTo(x, y);
      var len = 40 + r() * 60;
      x += dx * len; y += dy * len; ctx.lineTo(x, y);
      var bend = (r() > 0.5 ? 1 : -1), d2 = 60 + r() * 200;
      x += (dx || bend) * d2 * 0.7; y += (dy || bend) * d2 * 0.7; ctx.lineTo(x, y);
      var d3 = 80 + r() * 500;
      x += dx * d3; y += dy * d3; ctx.lineTo(x, y);
      var bright = r() > 0.85;
      ctx.strokeStyle = bright ? 'rgba(120,255,230,0.9)' : 'rgba(214,170,80,0.75)';
      ctx.lineWidth = bright ? 4 : 3;
      if (bright) { ctx.shadowColor = '#4fffe0'; ctx.shadowBlur = 18; }
      ctx.stroke();
      ctx.shadowBlur = 0;
      ctx.fillStyle = '#0a2e22';
      ctx.strokeStyle = bright ? '#9ffff0' : '#e0b860';
      ctx.lineWidth = 3;
      ctx.beginPath(); ctx.arc(x, y, 7, 0, Math.PI * 2); ctx.fill(); ctx.stroke();
    }
    for (var v = 0; v < 90; v++) {
      ctx.fillStyle = 'rgba(214,170,80,0.5)';
      ctx.beginPath(); ctx.arc(r() * W, r() * H, 3 + r() * 3, 0, Math.PI * 2); ctx.fill();
    }
    glow(ctx, cx, cy, 420, 'rgba(60,255,200,A)', 0.22);
    ctx.fillStyle = '#c9a24f';
    for (var p = 0; p < 30; p++) {
      var o = -chip / 2 + (p + 0.5) * chip / 30;
      ctx.fillRect(cx + o - 3, cy - chip / 2 - 14, 6, 14);
      ctx.fillRect(cx + o - 3, cy + chip / 2, 6, 14);
      ctx.fillRect(cx - chip / 2 - 14, cy + o - 3, 14, 6);
      ctx.fillRect(cx + chip / 2, cy + o - 3, 14, 6);
    }
    ctx.fillStyle = vgrad(ctx, cy - chip / 2, cy + chip / 2, [[0, '#2b2f36'], [1, '#121418']]);
    ctx.fillRect(cx - chip / 2, cy - chip / 2, chip, chip);
    ctx.strokeStyle = 'rgba(255,255,255,0.12)';
    ctx.lineWidth = 2;
    ctx.strokeRect(cx - chip / 2 + 14, cy - chip / 2 + 14, chip - 28, chip - 28);
    ctx.fillStyle = 'rgba(230,235,240,0.8)';
    ctx.font = 'bold 44px "Liberation Mono", monospace';
    ctx.textAlign = 'center';
    ctx.fillText('LC-7', cx, cy + 4);
    ctx.font = '22px "Liberation Mono", monospace';
    ctx.fillStyle = 'rgba(230,235,240,0.45)';
    ctx.fillText('2.4 GHz  \u00b7  7 nm', cx, cy + 44);
    ctx.textAlign = 'left';
    vignette(ctx, W, H, 0.55);
  }

  // ---- logos and placeholder ---------------------------------------------

  function logo(ctx, W, H) {
    // A red plate with a white wordmark reads on a light or a dark header alike.
    var radius = Math.round(H * 0.1);
    ctx.fillStyle = vgrad(ctx, 0, H, [[0, '#b30f14'], [1, '#8e0509']]);
    ctx.beginPath();
    ctx.roundRect(0, 0, W, H, radius);
    ctx.fill();
    ctx.fillStyle = '#ffffff';
    ctx.textBaseline = 'alphabetic';
    var small = Math.round(H * 0.22);
    var the = 'The';
    var big = Math.round(H * 0.5);
    ctx.font = 'bold ' + big + 'px "P052", "DejaVu Serif", Georgia, serif';
    var word = 'Lentra Courier';
    var wordW = ctx.measureText(word).width;
    var maxW = W - H * 0.5;
    if (wordW > maxW) { big = Math.floor(big * maxW / wordW); ctx.font = 'bold ' + big + 'px "P052", "DejaVu Serif", Georgia, serif'; wordW = ctx.measureText(word).width; }
    var left = (W - wordW) / 2;
    ctx.fillText(word, left, H * 0.76);
    ctx.font = 'italic ' + small + 'px "P052", "DejaVu Serif", Georgia, serif';
    ctx.fillStyle = 'rgba(255,255,255,0.85)';
    ctx.fillText(the, left + 1, H * 0.3);
  }

  function upload(ctx, W, H) {
    ctx.fillStyle = vgrad(ctx, 0, H, [[0, '#eceef1'], [1, '#dfe2e6']]);
    ctx.fillRect(0, 0, W, H);
    ctx.setLineDash([10, 8]);
    ctx.strokeStyle = '#a9afb8';
    ctx.lineWidth = 2;
    ctx.beginPath(); ctx.roundRect(16, 16, W - 32, H - 32, 12); ctx.stroke();
    ctx.setLineDash([]);
    var cx = W / 2, cy = H / 2 - 30;
    ctx.fillStyle = '#c4c9d0';
    ctx.beginPath(); ctx.arc(cx, cy, 48, 0, Math.PI * 2); ctx.fill();
    ctx.strokeStyle = '#6b7380';
    ctx.lineWidth = 6;
    ctx.lineCap = 'round';
    ctx.lineJoin = 'round';
    ctx.beginPath();
    ctx.moveTo(cx, cy + 22); ctx.lineTo(cx, cy - 22);
    ctx.moveTo(cx - 17, cy - 6); ctx.lineTo(cx, cy - 23); ctx.lineTo(cx + 17, cy - 6);
    ctx.stroke();
    ctx.fillStyle = '#4b525c';
    ctx.textAlign = 'center';
    ctx.font = '600 26px "Liberation Sans", Arial, sans-serif';
    ctx.fillText('Upload an image', cx, cy + 92);
    ctx.fillStyle = '#7d8591';
    ctx.font = '16px "Liberation Sans", Arial, sans-serif';
    ctx.fillText('JPEG or PNG', cx, cy + 120);
  }

  var scenes = { skyline: skyline, markets: markets, mountains: mountains, stadium: stadium, circuit: circuit };

  window.renderPicture = function (p) {
    var canvas = document.createElement('canvas');
    if (p.scene === 'logo' || p.scene === 'upload') {
      canvas.width = p.w; canvas.height = p.h;
      (p.scene === 'logo' ? logo : upload)(canvas.getContext('2d'), p.w, p.h);
      return canvas.toDataURL('image/png');
    }
    var full = document.createElement('canvas');
    full.width = 1600; full.height = 1000;
    var fctx = full.getContext('2d', { willReadFrequently: true });
    scenes[p.scene](fctx, 1600, 1000);
    canvas.width = p.w; canvas.height = p.h;
    var ctx = canvas.getContext('2d');
    ctx.imageSmoothingQuality = 'high';
    if (p.front) {
      // The front image is a centred 16:9 cut of the original, as the crop tool makes it.
      var ch = 1600 / (480 / 270), cy = (1000 - ch) / 2;
      ctx.drawImage(full, 0, cy, 1600, ch, 0, 0, p.w, p.h);
    } else {
      ctx.drawImage(full, 0, 0);
    }
    return canvas.toDataURL('image/jpeg', p.quality);
  };
})();
`;
}
