"""The goal lines the bench scripts print: one a goal, PASS, MISS or SKIP, with its figure.

A goal is skipped when what it is measured on is not there (an animation or a benchmark this
build lacks); a skipped goal is not met, so it fails the run as a missed one does. scripts/bench
gathers the lines of every script into one list at the end.
"""


class Goals:
    def __init__(self):
        self.failed = False

    def check(self, text, figure, met):
        self.failed |= not met
        print(f"  {'PASS' if met else 'MISS'}  {text}: {figure}")

    def skip(self, text, why):
        self.failed = True
        print(f"  SKIP  {text}: {why}")

    def status(self):
        return 1 if self.failed else 0
