// The search of the two library views. Blanks alone search nothing; otherwise the text,
// lowercased but untrimmed, must occur in one of the fields, so a trailing blank only
// matches where a blank follows the term.

// The same search over a whole list, its fields lowercased once for the list rather than
// at every keystroke: `hiddenBy(search)` answers the keys of the items it does not
// match (none for blanks alone). A keystroke allocates only the answer: what it leaves
// behind stays in the page until a collection, and with 25,000 rows a closure per row
// and keystroke added 8 MiB a round of typing.
export function searchIndex<T>(items: readonly T[], key: (item: T) => string, fields: (item: T) => readonly (string | null)[]) {
  const keys = items.map(key);
  const lowered = items.map((item) => fields(item).flatMap((field) => (field === null ? [] : [field.toLowerCase()])));
  return {
    hiddenBy(search: string): Set<string> {
      const hidden = new Set<string>();
      if (search.trim() === '') return hidden;
      const needle = search.toLowerCase();
      for (let i = 0; i < keys.length; i++) {
        const texts = lowered[i];
        let found = false;
        for (let j = 0; j < texts.length && !found; j++) found = texts[j].includes(needle);
        if (!found) hidden.add(keys[i]);
      }
      return hidden;
    },
  };
}
