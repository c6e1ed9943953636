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
  it('hides exactly the items that matchesSearch does not match', () => {
    const items = [
      { id: 'a', title: 'Anna Berg', album: 'Late Jazz Night' },
      { id: 'b', title: 'Größe', album: null },
      { id: 'c', title: 'ЧАЙКА', album: 'Jazz' },
    ];
    const fields = (item: (typeof items)[number]) => [item.title, item.album];
    const index = searchIndex(items, (item) => item.id, fields);
    for (const search of ['', '   ', 'jazz', 'JAZZ ', 'größe', 'чайка', 'x', ' anna', 'a']) {
      const expected = items.filter((item) => !matchesSearch(search, fields(item))).map((item) => item.id);
      expect([...index.hiddenBy(search)]).toEqual(expected);
    }
  });
});
