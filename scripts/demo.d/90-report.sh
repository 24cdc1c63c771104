# The evidence report needs nothing before the collector starts: it reads the
# store and the vault the collector fills (see 90-report.show).
:
