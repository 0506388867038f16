tallyfern_area(service LAYER engine DEPENDS model platform log async storage providers settings TESTS service)
