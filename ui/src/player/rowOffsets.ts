// Where each row of a windowed list stands: the rows' heights in a Fenwick tree, so a
// row's offset, the row at a scroll position and a change of one row's height each
// take log(n) steps. An analysis result that makes one row of 100,000 higher then costs
// what it costs with 1,000.

export class RowOffsets {
  private readonly heights: Float64Array;
  // tree[i] holds the sum of heights[i - lowbit(i), i) (1-based).
  private readonly tree: Float64Array;
  private sum = 0;

  constructor(count: number, heightAt: (index: number) => number) {
    this.heights = new Float64Array(count);
    this.tree = new Float64Array(count + 1);
    for (let i = 0; i < count; i++) {
      const height = heightAt(i);
      this.heights[i] = height;
      this.sum += height;
      const node = i + 1;
      this.tree[node] += height;
      const parent = node + (node & -node);
      if (parent <= count) this.tree[parent] += this.tree[node];
    }
  }

  get count(): number {
    return this.heights.length;
  }

  get total(): number {
    return this.sum;
  }

  heightOf(index: number): number {
    return this.heights[index];
  }

  // The summed height of the rows before `index`.
  offsetOf(index: number): number {
    let offset = 0;
    for (let node = Math.min(index, this.count); node > 0; node -= node & -node) offset += this.tree[node];
    return offset;
  }

  // Gives the row at `index` a new height; the change in height.
  setHeight(index: number, height: number): number {
    const change = height - this.heights[index];
    if (change === 0) return 0;
    this.heights[index] = height;
    this.sum += change;
    for (let node = index + 1; node <= this.count; node += node & -node) this.tree[node] += change;
    return change;
  }

  // The row that covers `y` (0 at the list's top): the last row whose offset is at most
  // `y`, so a row of no height is never the answer while a later one starts there too.
  // Clamped to the rows there are; 0 for an empty list.
  indexAt(y: number): number {
    const count = this.count;
    if (count === 0 || y <= 0) return 0;
    let node = 0;
    let left = y;
    for (let step = 1 << Math.floor(Math.log2(count)); step > 0; step >>= 1) {
      const next = node + step;
      if (next <= count && this.tree[next] <= left) {
        node = next;
        left -= this.tree[next];
      }
    }
    // `node` rows lie wholly at or above y.
    return Math.min(node, count - 1);
  }
}
