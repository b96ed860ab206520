"""vdirsyncer as installed, with its HTTP client's limit on one request raised from five minutes to an hour.

Xandikos reads a calendar's whole Git index for every event it answers, so vdirsyncer's one multiget of all the
events of a calendar takes time that grows with the square of their number: about 15 seconds at 1,000 events and
seven minutes at 5,000, after the five minutes at which aiohttp gives up the request. With the limit raised, the peer's figure is what vdirsyncer takes when it waits
for the answer. Run by Debian's Python, which has vdirsyncer; the arguments are vdirsyncer's."""
import sys

import aiohttp
import aiohttp.client

aiohttp.client.DEFAULT_TIMEOUT = aiohttp.ClientTimeout(total=3600)

from vdirsyncer.cli import main  # noqa: E402  (after the limit, which every session reads when it is made)

sys.exit(main())
