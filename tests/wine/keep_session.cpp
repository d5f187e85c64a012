// Does nothing, for as long as the Windows run of the suite lasts. Wine ends its own services
// when the last program of a session ends and starts them again with the next one; that next
// one is a test's program, so the services would inherit its pipes and take seconds to start.
// With this program alive throughout, they start once, before any test.
#include <windows.h>

int main() {
    Sleep(INFINITE);
    return 0;
}
