// The search of the two library views. Blanks alone search nothing; otherwise the text,
// lowercased but untrimmed, must occur in one of the fields, so a trailing blank only
// matches where a blank follows the term.

// The same search over a whole list of records: `matching(search)` answers the records
// it matches, in list order (the list itself for blanks alone). Each record's fields are
// lowercased once, joined by line feeds (a search field holds none, so no match runs
// across two fields), when the first search comes or the page is idle after the list was
// shown: with 100,000 files that is a tenth of a second the rows need not wait for.
export function searchIndex<T>(items: readonly T[], fields: (item: T) => readonly (string | null)[]) {
  let lowered: string[] | null = null;
  const prepare = () => {
    lowered ??= items.map((item) => {
      let text = '';
      for (const field of fields(item)) if (field !== null) text = text === '' ? field : `${text}\n${field}`;
      return text.toLowerCase();
    });
    return lowered;
  };
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(prepare, 0));
  return {
    prepare,
    matching(search: string): readonly T[] {
      if (search.trim() === '') return items;
      const texts = prepare();
      const needle = search.toLowerCase();
      const found: T[] = [];
      for (let i = 0; i < items.length; i++) if (texts[i].includes(needle)) found.push(items[i]);
      return found;
    },
  };
}
