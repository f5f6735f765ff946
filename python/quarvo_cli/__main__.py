"""`python -m quarvo_cli` runs the `quarvo` command."""

import sys

from quarvo_cli.cli import main

sys.exit(main())
