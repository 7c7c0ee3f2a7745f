"""The README's Python examples run as they stand and print what their comments say."""
import contextlib
import io
import pathlib
import re

import pytest

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"


def examples():
    text = README.read_text()
    section = text[text.index("\n## Python\n"):]
    section = section[:section.index("\n## ", 1)]
    return re.findall(r"```python\n(.*?)```", section, flags=re.S)


# The smbus2 snippet and the named registers' one.
@pytest.mark.parametrize("index", [0, 1])
def test_the_snippets_print_what_their_comments_say(index):
    snippet = examples()[index]
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        exec(snippet, {})
    promised = [m.group(1).split(":")[0].strip() for line in snippet.splitlines()
                if "print(" in line and (m := re.search(r"#\s*(.*)$", line))]
    assert printed.getvalue().splitlines() == promised


def test_the_pytest_example_passes():
    scope = {}
    exec(examples()[2], scope)
    tests = [f for name, f in scope.items() if name.startswith("test_")]
    assert tests
    for test in tests:
        test()
