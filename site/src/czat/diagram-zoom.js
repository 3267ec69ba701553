// Zoom and pan of the diagram: the wheel pans (with Shift sideways) and
// with Ctrl zooms at the pointer, as a touchpad's pinch does; a drag pans,
// two fingers pinch; the keys +, -, 0 (fit), 1 (actual size) and the arrows
// work while the diagram has the focus. A node reached with Tab is brought
// into view.

export const MIN_SCALE = 0.05;
export const MAX_SCALE = 4;
const STEP = 1.25;
const KEY_PAN = 60;
const MARGIN = 40;
// Movement after which a press is a drag and no longer a click.
const DRAG_PX = 4;

const clampScale = (s) => Math.min(MAX_SCALE, Math.max(MIN_SCALE, s));

// `box`: the element the picture is shown in; `onChange(scale)` after every
// move, for the zoom figure.
export function createPanZoom(box, { onChange } = {}) {
  let viewport = null;
  let content = { width: 1, height: 1 };
  let scale = 1;
  let tx = 0;
  let ty = 0;

  const view = () => ({ w: box.clientWidth || 1, h: box.clientHeight || 1 });

  // The picture may move until only a margin of it is left in view.
  function clampPan() {
    const { w, h } = view();
    const cw = content.width * scale;
    const ch = content.height * scale;
    tx = Math.min(Math.max(0, w - cw) + MARGIN, Math.max(Math.min(0, w - cw) - MARGIN, tx));
    ty = Math.min(Math.max(0, h - ch) + MARGIN, Math.max(Math.min(0, h - ch) - MARGIN, ty));
  }

  function apply() {
    clampPan();
    viewport?.setAttribute('transform', `translate(${tx.toFixed(1)},${ty.toFixed(1)}) scale(${scale.toFixed(4)})`);
    onChange?.(scale);
  }

  function zoomAt(factor, cx, cy) {
    const next = clampScale(scale * factor);
    // The point under (cx, cy) stays where it is.
    tx = cx - ((cx - tx) * next) / scale;
    ty = cy - ((cy - ty) * next) / scale;
    scale = next;
    apply();
  }

  const zoomBy = (factor) => {
    const { w, h } = view();
    zoomAt(factor, w / 2, h / 2);
  };

  function fit() {
    const { w, h } = view();
    scale = clampScale(Math.min(1, w / content.width, h / content.height));
    tx = Math.max(0, (w - content.width * scale) / 2);
    ty = 0;
    apply();
  }

  function actualSize() {
    scale = 1;
    tx = 0;
    ty = 0;
    apply();
  }

  function panBy(dx, dy) {
    tx += dx;
    ty += dy;
    apply();
  }

  // The rectangle (in picture units) shown whole, panning as little as
  // needed.
  function reveal(x, y, w, h) {
    const v = view();
    const left = x * scale + tx;
    const top = y * scale + ty;
    if (left < 0) tx -= left - 8;
    else if (left + w * scale > v.w) tx -= left + w * scale - v.w + 8;
    if (top < 0) ty -= top - 8;
    else if (top + h * scale > v.h) ty -= top + h * scale - v.h + 8;
    apply();
  }

  box.addEventListener(
    'wheel',
    (ev) => {
      ev.preventDefault();
      const unit = ev.deltaMode === 1 ? 16 : ev.deltaMode === 2 ? view().h : 1;
      if (ev.ctrlKey || ev.metaKey) {
        const r = box.getBoundingClientRect();
        zoomAt(Math.exp((-ev.deltaY * unit) / 300), ev.clientX - r.left, ev.clientY - r.top);
      } else if (ev.shiftKey && !ev.deltaX) panBy(-ev.deltaY * unit, 0);
      else panBy(-ev.deltaX * unit, -ev.deltaY * unit);
    },
    { passive: false },
  );

  wirePointers(box, { panBy, zoomAt });
  wireKeys(box, { panBy, zoomBy, fit, actualSize });

  return {
    // A new picture: the same zoom and place where it had one, else `start`.
    show(nextViewport, size, start) {
      viewport = nextViewport;
      content = { width: Math.max(1, size.width), height: Math.max(1, size.height) };
      if (start === 'fit-width') {
        const w = box.clientWidth || content.width;
        scale = clampScale(Math.max(0.5, Math.min(1, w / content.width)));
        tx = 0;
        ty = 0;
      }
      apply();
    },
    zoomIn: () => zoomBy(STEP),
    zoomOut: () => zoomBy(1 / STEP),
    fit,
    actualSize,
    panBy,
    reveal,
    // The part of the picture in view, with `margin` of the view's size
    // around it, in picture units.
    visibleRect(margin = 0) {
      const { w, h } = view();
      const mw = (w * margin) / scale;
      const mh = (h * margin) / scale;
      return { x: -tx / scale - mw, y: -ty / scale - mh, w: w / scale + 2 * mw, h: h / scale + 2 * mh };
    },
    get scale() {
      return scale;
    },
    get offset() {
      return { x: tx, y: ty };
    },
  };
}

// A drag pans, two fingers pinch; the click that ends a drag opens nothing.
function wirePointers(box, { panBy, zoomAt }) {
  // Pointers down: id → last { x, y }. One pans, two pinch.
  const pointers = new Map();
  let dragged = false;
  let travelled = 0;
  box.addEventListener('pointerdown', (ev) => {
    if (ev.button !== 0) return;
    pointers.set(ev.pointerId, { x: ev.clientX, y: ev.clientY });
    if (pointers.size === 1) {
      dragged = false;
      travelled = 0;
    }
  });
  box.addEventListener('pointermove', (ev) => {
    const last = pointers.get(ev.pointerId);
    if (!last) return;
    if (pointers.size === 1) {
      const dx = ev.clientX - last.x;
      const dy = ev.clientY - last.y;
      travelled += Math.abs(dx) + Math.abs(dy);
      if (!dragged && travelled >= DRAG_PX) {
        dragged = true;
        box.setPointerCapture?.(ev.pointerId);
        box.classList.add('cz-graph-dragging');
      }
      if (dragged) panBy(dx, dy);
    } else if (pointers.size === 2) {
      const [a, b] = [...pointers.values()];
      const other = a === last ? b : a;
      const before = Math.hypot(last.x - other.x, last.y - other.y) || 1;
      const after = Math.hypot(ev.clientX - other.x, ev.clientY - other.y) || 1;
      const r = box.getBoundingClientRect();
      dragged = true;
      zoomAt(after / before, (ev.clientX + other.x) / 2 - r.left, (ev.clientY + other.y) / 2 - r.top);
    }
    pointers.set(ev.pointerId, { x: ev.clientX, y: ev.clientY });
  });
  const release = (ev) => {
    pointers.delete(ev.pointerId);
    if (!pointers.size) box.classList.remove('cz-graph-dragging');
  };
  box.addEventListener('pointerup', release);
  box.addEventListener('pointercancel', release);
  // The click that ends a drag opens nothing.
  box.addEventListener(
    'click',
    (ev) => {
      if (!dragged) return;
      dragged = false;
      ev.stopPropagation();
      ev.preventDefault();
    },
    true,
  );
}

// The keys while the picture (or a node in it) has the focus.
function wireKeys(box, { panBy, zoomBy, fit, actualSize }) {
  box.addEventListener('keydown', (ev) => {
    if (ev.ctrlKey || ev.metaKey || ev.altKey) return;
    const moves = {
      ArrowLeft: [KEY_PAN, 0],
      ArrowRight: [-KEY_PAN, 0],
      ArrowUp: [0, KEY_PAN],
      ArrowDown: [0, -KEY_PAN],
    };
    if (moves[ev.key]) panBy(...moves[ev.key]);
    else if (ev.key === '+' || ev.key === '=') zoomBy(STEP);
    else if (ev.key === '-' || ev.key === '_') zoomBy(1 / STEP);
    else if (ev.key === '0') fit();
    else if (ev.key === '1') actualSize();
    else return;
    ev.preventDefault();
  });
}
