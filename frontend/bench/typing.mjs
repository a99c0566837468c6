// Frame gaps of a page while a text is typed into one of its fields one key at a time, with a
// wait of `pauseMs` after each key so every keystroke brings its full redraw; an empty text
// leaves the field alone for the same ten pauses, the idle baseline. Timed by the page itself.
export function typingFrames(page, selector, pauseMs, text) {
  return page.evaluate(async ({ selector, pauseMs, text }) => {
    const input = document.querySelector(selector);
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    const gaps = [];
    let last = performance.now();
    let running = true;
    const loop = (t) => { gaps.push(t - last); last = t; if (running) requestAnimationFrame(loop); };
    requestAnimationFrame(loop);
    const steps = text.length > 0 ? text.length : 10;
    for (let i = 1; i <= steps; i++) {
      if (text) {
        setter.call(input, text.slice(0, i));
        input.dispatchEvent(new Event('input', { bubbles: true }));
      }
      await new Promise((r) => setTimeout(r, pauseMs));
    }
    running = false;
    gaps.sort((a, b) => a - b);
    return { p95: gaps[Math.floor(gaps.length * 0.95)], max: gaps[gaps.length - 1] };
  }, { selector, pauseMs, text });
}
