// The badge's drag: pointer movement in physical pixels, sent as whole numbers with the fraction
// carried over to the next frame.
export class DragAccumulator {
  dx = 0;
  dy = 0;

  add(movementX: number, movementY: number, pixelRatio: number | undefined) {
    const ratio = pixelRatio && Number.isFinite(pixelRatio) && pixelRatio > 0 ? pixelRatio : 1;
    this.dx += movementX * ratio;
    this.dy += movementY * ratio;
  }

  // The whole-number parts (truncated towards zero), taken out of the accumulators.
  take(): { dx: number; dy: number } {
    const dx = Math.trunc(this.dx);
    const dy = Math.trunc(this.dy);
    this.dx -= dx;
    this.dy -= dy;
    return { dx, dy };
  }

  reset() {
    this.dx = 0;
    this.dy = 0;
  }
}
