// framework/main.cpp: the process entry; the dispatcher does the rest.
#include "framework/applet.h"

int main(int argc, char **argv)
{
    main_dispatch(argc, argv);
}
