// The readouts under the name the insight views import them by; one implementation, in readouts.tsx.
export { BarRow, Columns, StreakHeatmap, type Column } from "./readouts";
export { heatmapCells } from "../lib/charts";
