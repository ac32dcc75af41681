// The overlay's five-bar level meter: each bar's vertical scale from the latest RMS level.
export const METER_FLOOR = 0.06;
export const BAR_DISTANCES = [2, 1, 0, 1, 2];

export function barScales(rms: number, active: boolean): number[] {
  if (!active) return BAR_DISTANCES.map(() => METER_FLOOR);
  const db = 20 * Math.log10(Math.max(rms, 0.000001));
  const v = Math.min(1, Math.max(0, (db + 60) / 60));
  return BAR_DISTANCES.map((d) => METER_FLOOR + Math.max(v - 0.16 * d, 0) * (1 - METER_FLOOR));
}
