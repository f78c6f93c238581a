// The program's icon: the desktop theme's "trevalo" icon when one is
// installed, else the same picture drawn here.
#pragma once

#include <QIcon>

QIcon app_icon();
