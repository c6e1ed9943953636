// The search of the two library views. Blanks alone search nothing; otherwise the text,
// lowercased but untrimmed, must occur in one of the fields, so a trailing blank only
// matches where a blank follows the term.
export function matchesSearch(search: string, fields: readonly (string | null)[]): boolean {
  if (search.trim() === '') return true;
  const needle = search.toLowerCase();
  return fields.some((field) => field !== null && field.toLowerCase().includes(needle));
}

// The same search over a whole list of records, their fields lowercased once for the
// list rather than at every keystroke: `matching(search)` answers the records it
// matches, in list order (the list itself for blanks alone). The loop makes no closure
// a record: with 100,000 records a keystroke leaves only its answer behind.
export function searchIndex<T>(items: readonly T[], fields: (item: T) => readonly (string | null)[]) {
  const lowered = items.map((item) => fields(item).flatMap((field) => (field === null ? [] : [field.toLowerCase()])));
  return {
    matching(search: string): readonly T[] {
      if (search.trim() === '') return items;
      const needle = search.toLowerCase();
      const found: T[] = [];
      for (let i = 0; i < items.length; i++) {
        const texts = lowered[i];
        for (let j = 0; j < texts.length; j++) {
          if (texts[j].includes(needle)) {
            found.push(items[i]);
            break;
          }
        }
      }
      return found;
    },
  };
}
