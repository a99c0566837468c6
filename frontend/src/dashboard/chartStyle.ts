// What the widget's charts share: their size and the look of their tooltips and axis labels.
export interface ChartSize { width: number; height: number }

export const tooltipStyle = { background: 'var(--bg-pane)', border: '1px solid var(--border)', borderRadius: 6, fontSize: 12, color: 'var(--text)' };
export const tick = { fontSize: 11, fill: 'var(--text-muted)' };
