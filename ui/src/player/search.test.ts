import { describe, expect, it } from 'vitest';
import { searchIndex } from './search';

describe('searchIndex', () => {
  type Item = { id: string; fields: (string | null)[] };
  const items: Item[] = [
    { id: 'anna', fields: ['Anna Berg', 'Jazz', 'Late Jazz Night', null] },
    { id: 'none', fields: [null, null] },
    { id: 'umlaut', fields: ['Größe', null] },
    { id: 'cyrillic', fields: ['ЧАЙКА', 'Jazz'] },
  ];
  const index = searchIndex(items, (item) => item.id, (item) => item.fields);
  const shown = (search: string) => items.map((item) => item.id).filter((id) => !index.hiddenBy(search).has(id));

  it.each([
    ['an empty text shows every item', '', ['anna', 'none', 'umlaut', 'cyrillic']],
    ['so do blanks only', '   ', ['anna', 'none', 'umlaut', 'cyrillic']],
    ['another case', 'ANNA', ['anna']],
    ['a term inside a field, across a blank', 'azz ni', ['anna']],
    ['a trailing blank where a blank follows the term', 'jazz ', ['anna']],
    ['a trailing blank where none follows', 'berg ', []],
    ['a leading blank is kept too', ' anna', []],
    ['letters beyond ASCII in either case', 'GRÖ', ['umlaut']],
    ['Cyrillic lowercased', 'чайка', ['cyrillic']],
    ['any of the fields', 'jazz', ['anna', 'cyrillic']],
    ['a term in no field', 'vivaldi', []],
  ])('%s', (_name, search, expected) => {
    expect(shown(search)).toEqual(expected);
  });

  it('answers a new set each time, so a caller may keep the last one', () => {
    const first = index.hiddenBy('jazz');
    const second = index.hiddenBy('jazz');
    expect(second).not.toBe(first);
    expect([...second]).toEqual([...first]);
  });
});
