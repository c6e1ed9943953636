// Styles of the elements that a library list repeats for every row, as the rules of one
// style sheet that rows name by class. An inline style that the page sets property by
// property costs WebKit about 11 KB a row (a declaration block of its own and the object
// that scripts see it through): 55 MiB with 5,000 rows listed. States that only the
// pointer or an attribute decide (hover, current, queued, disabled) are rules too.

import type { JSX } from 'preact';

type Style = JSX.CSSProperties;

// Properties whose numbers take no unit.
const unitless = new Set(['flex', 'flexGrow', 'flexShrink', 'fontWeight', 'lineHeight', 'opacity', 'zIndex']);

const declarations = (style: Style) =>
  Object.entries(style)
    .filter(([, value]) => value !== undefined && value !== null)
    .map(([name, value]) => {
      const property = name.replace(/[A-Z]/g, (letter) => `-${letter.toLowerCase()}`);
      const text = typeof value === 'number' && value !== 0 && !unitless.has(name) ? `${value}px` : String(value);
      return `${property}:${text}`;
    })
    .join(';');

let sheet: HTMLStyleElement | null = null;

// Adds `selector { style }` to the page's row sheet, made at the first rule.
export function addRule(selector: string, style: Style): void {
  if (sheet === null) {
    sheet = document.createElement('style');
    sheet.dataset.sheet = 'rows';
    document.head.appendChild(sheet);
  }
  sheet.appendChild(document.createTextNode(`${selector}{${declarations(style)}}\n`));
}

// A class of its own for `style`; its name is "lr-" and `name`.
export function rowClass(name: string, style: Style): string {
  const className = `lr-${name}`;
  addRule(`.${className}`, style);
  return className;
}
