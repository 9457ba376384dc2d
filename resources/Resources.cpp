// The compiled-in resources (style, icon) are added to this library by qt_add_resources.
