// Which node labels the renderer draws: those of nodes at least 3 px across, the largest of each
// 140 px cell of the stage (0.7 a cell at the unzoomed camera, rounded up to one).
export const LABEL_GRID = {
  labelSize: 11,
  labelRenderedSizeThreshold: 3,
  labelDensity: 0.7,
  labelGridCellSize: 140,
} as const;
