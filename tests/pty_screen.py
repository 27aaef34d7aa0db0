"""A small VT100 screen for the pseudo-terminal tests: it plays back what a
program wrote to its terminal and answers what the screen then shows.

It knows the controls a line editor uses (BS, CR, LF, BEL, and CSI A B C D
H J K) and keeps every row (no scrolling), so rows can be compared from the
first one written. A printable byte written at the right margin wraps to the
next row, as xterm does; `margin_wraps` counts how often that happened,
because an editor that tracks its own rows should never need it.
"""


class Screen:
    def __init__(self, width, row=0, column=0):
        self.width = width
        self.rows = []
        self.row, self.column = row, column
        self.bells = 0
        self.margin_wraps = 0
        self.errors = []        # moves past the top, the left or unknown sequences
        self._escape = None

    def _cell_row(self, r):
        while len(self.rows) <= r:
            self.rows.append([' '] * self.width)
        return self.rows[r]

    def feed(self, data):
        if isinstance(data, str):
            data = data.encode('latin-1')
        for b in data:
            if self._escape is not None:
                self._escape_byte(b)
            elif b == 0x1b:
                self._escape = b''
            elif b == 7:
                self.bells += 1
            elif b == 8:
                if self.column >= self.width:
                    self.column = self.width - 1
                if self.column == 0:
                    self.errors.append('backspace at the left margin')
                else:
                    self.column -= 1
            elif b == 13:
                self.column = 0
            elif b == 10:
                self.row += 1
                if self.column >= self.width:
                    self.column = self.width - 1
            elif b >= 32:
                if self.column >= self.width:
                    self.margin_wraps += 1
                    self.row, self.column = self.row + 1, 0
                self._cell_row(self.row)[self.column] = chr(b)
                self.column += 1
            else:
                self.errors.append('control byte %d' % b)
        return self

    def _escape_byte(self, b):
        self._escape += bytes([b])
        seq = self._escape
        if seq[:1] != b'[':
            self.errors.append('escape %r' % seq)
            self._escape = None
            return
        if len(seq) == 1 or not (0x40 <= b <= 0x7e):
            return
        self._escape = None
        params, final = seq[1:-1].decode(), chr(b)
        n = int(params) if params.isdigit() else 1
        n = n or 1              # terminals read a zero count as 1
        if self.column >= self.width:
            self.column = self.width - 1
        if final == 'A':
            if n > self.row:
                self.errors.append('cursor up past the top')
            self.row = max(0, self.row - n)
        elif final == 'B':
            self.row += n
        elif final == 'C':
            self.column = min(self.width - 1, self.column + n)
        elif final == 'D':
            if n > self.column:
                self.errors.append('cursor left past the margin')
            self.column = max(0, self.column - n)
        elif final == 'H' and params == '':
            self.row = self.column = 0
        elif final == 'J' and params == '':
            row = self._cell_row(self.row)
            row[self.column:] = [' '] * (self.width - self.column)
            del self.rows[self.row + 1:]
        elif final == 'K' and params == '':
            row = self._cell_row(self.row)
            row[self.column:] = [' '] * (self.width - self.column)
        else:
            self.errors.append('sequence %r' % seq)

    def lines(self):
        """The rows as text without trailing blanks, trailing empty rows dropped."""
        out = [''.join(r).rstrip() for r in self.rows]
        while out and not out[-1]:
            out.pop()
        return out

    def cursor(self):
        return self.row, min(self.column, self.width - 1)
