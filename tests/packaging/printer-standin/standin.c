/* The package test's stand-in for the printer application: it holds the
 * program's place in the package and, like the printer application, loads
 * the shared parent library. */
#include <stdio.h>

#include <ovraconv/parent.h>

int main(void)
{
    fprintf(stderr, "ovraconv-printer: a stand-in of the package test (%s), not the printer application\n",
            ovc_error_name(0));
    return 1;
}
