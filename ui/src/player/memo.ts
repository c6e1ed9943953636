// A component that renders again only when one of its props changed (by identity), or
// when its own state does: the rows of long lists, fed stable props.

import type { ComponentChild, FunctionComponent } from 'preact';

export function sameProps(a: Record<string, unknown>, b: Record<string, unknown>): boolean {
  for (const key in a) if (!(key in b) || a[key] !== b[key]) return false;
  for (const key in b) if (!(key in a)) return false;
  return true;
}

type Instance<P> = { props: P; shouldComponentUpdate?: (next: P) => boolean };

// One function for every instance: a list renders thousands of them.
function propsChanged(this: Instance<object>, next: object): boolean {
  return !sameProps(this.props as Record<string, unknown>, next as Record<string, unknown>);
}

export function memo<P extends object>(render: (props: P) => ComponentChild): FunctionComponent<P> {
  function Memo(this: Instance<P>, props: P) {
    this.shouldComponentUpdate ??= propsChanged;
    return render(props);
  }
  Memo.displayName = `memo(${render.name})`;
  return Memo as FunctionComponent<P>;
}
