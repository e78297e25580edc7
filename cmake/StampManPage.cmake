# Run with cmake -P at build time: copies the manual page IN to OUT with the
# version on its .TH line, which man shows at the foot of every page, set to
# VERSION, so that the installed page names the version it documents.
file(READ ${IN} page)
string(REGEX REPLACE "^(\\.TH [^\n]*\"dorvamp )[^\"\n]*\"" "\\1${VERSION}\"" stamped "${page}")
if(NOT stamped MATCHES "^\\.TH [^\n]*\"dorvamp ${VERSION}\"")
  message(FATAL_ERROR "${IN} does not begin with a .TH line that names \"dorvamp VERSION\"")
endif()
file(WRITE ${OUT} "${stamped}")
