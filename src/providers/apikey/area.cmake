tallyfern_area(providers/apikey DEPENDS model platform log net providers settings TESTS apikey)
