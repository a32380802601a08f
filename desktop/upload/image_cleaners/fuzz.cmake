# Fuzz targets of the three image cleaners (cmake/VtFuzz.cmake). Besides crashes and reads
# outside the data they check that a cleaned file cleans to itself (fuzz/cleaner_check.h).
# vt_upload_cleaners_test replays the kept inputs in the ordinary build, with or without clang.
vt_fuzz_target(NAME png SOURCES clean_png.cpp)
vt_fuzz_target(NAME webp SOURCES clean_webp.cpp)
vt_fuzz_target(NAME jpeg SOURCES clean_jpeg.cpp orientation_exif.cpp)
