# cmake -DGCH=<file> -P PchChecksum.cmake
# Writes <file>.sum, the checksum of a precompiled header that the compiler
# cache hashes in place of the header itself (see PrecompiledHeaders.cmake).
# The file is rewritten only when the checksum changes, so that an unchanged
# header does not look new to the cache.
file(SHA256 ${GCH} sum)
set(old "")
if(EXISTS ${GCH}.sum)
  file(READ ${GCH}.sum old)
endif()
if(NOT old STREQUAL sum)
  file(WRITE ${GCH}.sum ${sum})
endif()
