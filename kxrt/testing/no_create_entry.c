/* A runtime module that lacks CreateKxDevice, for the loader's tests. */
__attribute__((visibility("default"))) int DestroyKxDevice(void** device)
{
    if (device) *device = 0;
    return 0;
}
