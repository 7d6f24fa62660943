#include "dialog/HarnessDlg.h"
