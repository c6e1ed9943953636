import { describe, expect, it } from 'vitest';
import { searchIndex } from './search';

describe('searchIndex', () => {
  type Item = { id: string; fields: (string | null)[] };
  const items: Item[] = [
    { id: 'anna', fields: ['Anna Berg', 'Jazz', 'Late Jazz Night', null] },
    { id: 'none', fields: [null, null] },
    { id: 'umlaut', fields: ['Größe', null] },
    { id: 'cyrillic', fields: ['ЧАЙКА', 'Jazz'] },
    // No match runs from one field into the next.
    { id: 'split', fields: ['Anna', 'Berg'] },
  ];
  const index = searchIndex(items, (item) => item.fields);
  const shown = (search: string) => index.matching(search).map((item) => item.id);

  it.each([
    ['an empty text shows every item', '', ['anna', 'none', 'umlaut', 'cyrillic', 'split']],
    ['so do blanks only', '   ', ['anna', 'none', 'umlaut', 'cyrillic', 'split']],
    ['another case', 'ANNA', ['anna', 'split']],
    ['a term inside a field, across a blank', 'azz ni', ['anna']],
    ['a trailing blank where a blank follows the term', 'jazz ', ['anna']],
    ['a trailing blank where none follows', 'berg ', []],
    ['a leading blank is kept too', ' anna', []],
    ['never from one field into the next', 'annab', []],
    ['letters beyond ASCII in either case', 'GRÖ', ['umlaut']],
    ['Cyrillic lowercased', 'чайка', ['cyrillic']],
    ['any of the fields', 'jazz', ['anna', 'cyrillic']],
    ['a term in no field', 'vivaldi', []],
  ])('%s', (_name, search, expected) => {
    expect(shown(search)).toEqual(expected);
  });

  it('answers the list itself for blanks, so nothing is copied', () => {
    expect(index.matching('  ')).toBe(items);
  });
});
