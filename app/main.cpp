/*
 * Hands the whole program to RunApplication and returns its exit status.
 */
#include "app/application.h"

int main()
{
    return RunApplication();
}
