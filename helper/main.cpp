// Saves the system's hosts file on request from the window that started it through pkexec.
// It honours no argument and no environment variable: the path is fixed here.
#include "HelperServer.h"

int main() {
    velmora::helper::prepareHelperProcess();
    return velmora::helper::serveSaveRequests(0, 1, "/etc/hosts");
}
