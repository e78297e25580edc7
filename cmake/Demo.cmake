# The demo, run by CTest with cmake -P: unpacks the sample image IMAGE with
# the command DORVAMP into the folder OUT, then says where the command and
# the files are and how to install the command. BUILD_DIR is the build tree.
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${DORVAMP} ${IMAGE} WORKING_DIRECTORY ${OUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "dorvamp ended with status ${status}")
endif()
message("
The command is ${DORVAMP}
The sample's files are in ${OUT}/
Try it:  ${DORVAMP} -l ${IMAGE}
Install: cmake --install ${BUILD_DIR} --prefix ~/.local   (then: dorvamp IMAGE)")
