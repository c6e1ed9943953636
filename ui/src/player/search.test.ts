import { describe, expect, it } from 'vitest';
import { matchesSearch, searchIndex } from './search';

describe('matchesSearch', () => {
  const fields = ['Anna Berg', 'Jazz', 'Late Jazz Night', null];
  it.each([
    ['an empty text', '', true],
    ['blanks only', '   ', true],
    ['another case', 'ANNA', true],
    ['a term inside a field', 'azz ni', true],
    ['a trailing blank where a blank follows the term', 'jazz ', true],
    ['a trailing blank where none follows', 'berg ', false],
    ['a leading blank is kept too', ' anna', false],
    ['a term in no field', 'vivaldi', false],
  ])('%s', (_name, search, expected) => {
    expect(matchesSearch(search, fields)).toBe(expected);
  });

  it('skips fields the record does not have', () => {
    expect(matchesSearch('x', [null, null])).toBe(false);
  });
});

describe('searchIndex', () => {
  it('answers exactly the items that matchesSearch matches, in order, the list itself for blanks', () => {
    const items = [
      { id: 'a', title: 'Anna Berg', album: 'Late Jazz Night' },
      { id: 'b', title: 'Größe', album: null },
      { id: 'c', title: 'ЧАЙКА', album: 'Jazz' },
      // No match runs from one field into the next.
      { id: 'd', title: 'Anna', album: 'Berg' },
    ];
    const fields = (item: (typeof items)[number]) => [item.title, item.album];
    const index = searchIndex(items, fields);
    for (const search of ['', '   ', 'jazz', 'JAZZ ', 'größe', 'чайка', 'x', ' anna', 'a', 'aB', 'nab']) {
      expect(index.matching(search)).toEqual(items.filter((item) => matchesSearch(search, fields(item))));
    }
    expect(index.matching('  ')).toBe(items);
  });
});
