tallyfern_area(providers/apikey LAYER vendors DEPENDS model platform log net providers settings TESTS apikey)
