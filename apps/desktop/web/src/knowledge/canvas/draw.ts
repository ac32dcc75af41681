// What the canvas draws itself: the label cards, the hover card with its halo, and the grid.
import type Sigma from "sigma";
import type { NodeDisplayData, PartialButFor } from "sigma/types";
import { mixColour } from "../../lib/knowledge";
import type { CanvasState, Theme } from "../canvasStyle";

type LabelData = PartialButFor<NodeDisplayData, "x" | "y" | "size" | "label" | "color"> & {
  key?: string;
  typeLabel?: string;
  typeColor?: string;
  hideBaseLabel?: boolean;
};

function roundRect(ctx: CanvasRenderingContext2D, x: number, y: number, w: number, h: number, r: number) {
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.arcTo(x + w, y, x + w, y + h, r);
  ctx.arcTo(x + w, y + h, x, y + h, r);
  ctx.arcTo(x, y + h, x, y, r);
  ctx.arcTo(x, y, x + w, y, r);
  ctx.closePath();
}

// A label card: the shadow in the label text colour at the given alpha, the fill and a 1 px border.
function drawCard(
  ctx: CanvasRenderingContext2D,
  t: Theme,
  x: number,
  y: number,
  w: number,
  h: number,
  r: number,
  shadowAlpha: string,
  blur: number,
) {
  ctx.save();
  ctx.shadowColor = mixColour(t.labelFg, t.labelFg, 0) + shadowAlpha;
  ctx.shadowBlur = blur;
  ctx.fillStyle = t.labelBg;
  roundRect(ctx, x, y, w, h, r);
  ctx.fill();
  ctx.restore();
  ctx.strokeStyle = t.labelBorder;
  ctx.lineWidth = 1;
  roundRect(ctx, x, y, w, h, r);
  ctx.stroke();
}

export function drawLabel(state: CanvasState) {
  return (ctx: CanvasRenderingContext2D, data: LabelData) => {
    if (!data.label || data.hideBaseLabel) return;
    const t = state.theme;
    const size = Math.max(10, Math.min(11, data.size * 0.25));
    ctx.font = `500 ${size}px ${t.font}`;
    const w = ctx.measureText(data.label).width + 12;
    const h = size + 6;
    const left = data.x + Math.max(0.7 * data.size, 12);
    const bottom = data.y - Math.max(0.9 * data.size, 10);
    drawCard(ctx, t, left, bottom - h, w, h, 6, "38", 12);
    ctx.fillStyle = t.labelFg;
    ctx.textBaseline = "middle";
    ctx.fillText(data.label, left + 6, bottom - h / 2);
  };
}

export function drawHover(state: CanvasState) {
  return (ctx: CanvasRenderingContext2D, data: LabelData) => {
    // The renderer keeps its hovered node when the pointer leaves the stage: the card is drawn only
    // for the node the canvas itself holds as hovered.
    if (data.key !== undefined && data.key !== state.hoverNode) return;
    const t = state.theme;
    const typeColor = data.typeColor || t.muted;
    const r = Math.max(4.8 * data.size, 16);
    const halo = ctx.createRadialGradient(data.x, data.y, 0, data.x, data.y, r);
    halo.addColorStop(0, mixColour(typeColor, typeColor, 0) + "2e");
    halo.addColorStop(1, mixColour(typeColor, typeColor, 0) + "00");
    ctx.fillStyle = halo;
    ctx.beginPath();
    ctx.arc(data.x, data.y, r, 0, Math.PI * 2);
    ctx.fill();
    const name = data.label ?? "";
    const kind = (data.typeLabel ?? "NODE").toUpperCase();
    ctx.font = `700 13px ${t.font}`;
    const nameW = ctx.measureText(name).width;
    ctx.font = `500 10px ${t.font}`;
    const kindW = ctx.measureText(kind).width;
    const w = Math.max(nameW, kindW) + 20;
    const h = 42;
    const left = data.x + Math.max(0.9 * data.size, 16);
    const bottom = data.y - Math.max(1.1 * data.size, 16);
    drawCard(ctx, t, left, bottom - h, w, h, 8, "42", 15);
    ctx.textBaseline = "top";
    ctx.fillStyle = t.labelFg;
    ctx.font = `700 13px ${t.font}`;
    ctx.fillText(name, left + 10, bottom - h + 7);
    ctx.fillStyle = t.labelMeta;
    ctx.font = `500 10px ${t.font}`;
    ctx.fillText(kind, left + 10, bottom - h + 7 + 13 + 5);
  };
}

// The grid behind the picture: steps of 24 graph units scaled by fours to stay between 13 and 52 px,
// fainter the finer they are. It is drawn again only when what it shows changed: the stage's size,
// where the graph's origin and unit fall on screen, or the theme's grid colour.
export function drawGrid(canvas: HTMLCanvasElement, renderer: Sigma, theme: Theme, drawn: { key: string }) {
  const dims = renderer.getDimensions();
  const dpr = window.devicePixelRatio || 1;
  const o = renderer.graphToViewport({ x: 0, y: 0 });
  const one = renderer.graphToViewport({ x: 1, y: 0 });
  const p = Math.hypot(one.x - o.x, one.y - o.y);
  const key = `${dims.width}x${dims.height}@${dpr} ${o.x},${o.y} ${p} ${theme.grid} ${theme.gridAlpha}`;
  if (key === drawn.key) return;
  drawn.key = key;
  canvas.width = Math.round(dims.width * dpr);
  canvas.height = Math.round(dims.height * dpr);
  const ctx = canvas.getContext("2d");
  if (!ctx || canvas.width === 0 || canvas.height === 0) return;
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  if (!(p > 0) || !Number.isFinite(p)) return;
  let step = 24;
  while (step * p < 13) step *= 4;
  while (step * p >= 52) step /= 4;
  ctx.scale(dpr, dpr);
  for (let s = step; s * p < 480; s *= 4) {
    const spacing = s * p;
    const v = Math.min(1, (spacing - 13) / (52 - 13));
    if (v <= 0) continue;
    ctx.strokeStyle = theme.grid;
    ctx.globalAlpha = theme.gridAlpha * v;
    ctx.lineWidth = 1;
    ctx.beginPath();
    const x0 = ((o.x % spacing) + spacing) % spacing;
    const y0 = ((o.y % spacing) + spacing) % spacing;
    for (let x = x0; x <= dims.width; x += spacing) {
      ctx.moveTo(Math.floor(x) + 0.5, 0);
      ctx.lineTo(Math.floor(x) + 0.5, dims.height);
    }
    for (let y = y0; y <= dims.height; y += spacing) {
      ctx.moveTo(0, Math.floor(y) + 0.5);
      ctx.lineTo(dims.width, Math.floor(y) + 0.5);
    }
    ctx.stroke();
  }
  ctx.globalAlpha = 1;
}
