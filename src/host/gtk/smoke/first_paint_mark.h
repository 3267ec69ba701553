// The first-paint benchmark's mark, put into the product's test window and
// into the bare window it is measured against alike: once the document's
// content is in, the second animation frame runs after the first one was
// painted, and the page prints "FIRST-PAINT <epoch ms> <path>" on its console.
#pragma once

namespace vantel::gtk::smoke {

inline constexpr const char* kFirstPaintMark = R"JS(
;(() => {
  const mark = () => requestAnimationFrame(() => requestAnimationFrame(() =>
    console.log('FIRST-PAINT ' + Date.now() + ' ' + location.pathname)));
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', mark, { once: true });
  else mark();
})();
)JS";

}  // namespace vantel::gtk::smoke
