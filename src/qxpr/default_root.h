// The installation root every program of the system uses when KOVRA_DIR names none: the
// build's choice (CMake option KOVRA_DEFAULT_ROOT), "/Kovra" unless a build says otherwise;
// the packaged builds say "/var/lib/kovra", where the packages lay the root out.
#pragma once

#ifndef KOVRA_DEFAULT_ROOT
#define KOVRA_DEFAULT_ROOT "/Kovra"
#endif
