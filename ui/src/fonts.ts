export const font_sans = "'Geist Variable', Geist, -apple-system, system-ui, sans-serif";
export const font_mono = "'Geist Mono Variable', 'Geist Mono', ui-monospace, monospace";

// Attribute the shell's injected page script watches: a press on an element carrying it moves
// the window, a double press toggles maximisation.
export const DRAG_REGION_ATTR = 'data-vx-drag-region';
export const dragRegion = { [DRAG_REGION_ATTR]: 'true' } as const;
