// A library row whose inside is markup (see rowEvents) that the row sets itself: Preact
// makes and keeps the row's own element, the row fills it once it stands and again when
// its record or another part of its props that the markup shows changes. Only the "+"
// follows the queued mark, by its `aria-pressed`: making the row's inside anew for a "+"
// cost WebKit a layout of the row together with the view's counter, 6 ms with 25,000 rows
// listed (the attribute alone changes only a colour). The row keeps no copy of its markup
// (Preact keeps one for a row rendered with `dangerouslySetInnerHTML`), nor hooks.

import { Component } from 'preact';
import { setAddPressed } from './addButton';
import { sameProps } from './memo';

export type MarkupRowProps = { queued: boolean };

export abstract class MarkupRow<P extends MarkupRowProps> extends Component<P> {
  // The row's inside for these props.
  protected abstract inside(props: P): string;
  // Whether the inside shows the same for both (apart from the queued mark).
  protected abstract sameInside(previous: P, next: P): boolean;

  shouldComponentUpdate(next: P): boolean {
    return !sameProps(this.props as Record<string, unknown>, next as Record<string, unknown>);
  }

  componentDidMount(): void {
    (this.base as HTMLElement).innerHTML = this.inside(this.props);
  }

  componentDidUpdate(previous: P): void {
    const row = this.base as HTMLElement;
    if (!this.sameInside(previous, this.props)) row.innerHTML = this.inside(this.props);
    else if (previous.queued !== this.props.queued) setAddPressed(row, this.props.queued);
  }
}
