# SPDX-License-Identifier: MIT
# Read by CPack before it installs and packs the Windows zip
# (CPACK_PROJECT_CONFIG_FILE). The strip of the exe writes the time in its
# PE header, SOURCE_DATE_EPOCH when set: the sources' time, not the build's.
# The zip's entries carry their dates in local time, as the format has no
# zone: UTC, whatever the builder's zone.
set(ENV{SOURCE_DATE_EPOCH} "${CPACK_ZUNTCONV_SOURCE_EPOCH}")
set(ENV{TZ} "UTC0")
